import { openUrl } from '../api/opener';
import { logError } from '../api/log';
import { serviceWebUrl } from '../lib/config';
import { errorToText } from '../lib/errorToText';
import { usePlatformFlags } from '../lib/platform';
import { ErrorAlert } from '../ui/ErrorAlert';
import { offersBilling, parseEndpointError } from './endpointError';

/** A failure text as a notice: model-service refusals get a title and, where paying helps, "Open billing". */
export function EndpointNotice({ text, className }: { text: string; className?: string }) {
  const platform = usePlatformFlags();
  const parsed = parseEndpointError(text);
  // Payment pages are not offered inside the Apple platforms' apps.
  const showBilling = offersBilling(parsed.kind) && !platform.isMac && platform.name !== 'ios';
  const openBilling = () => {
    const url = serviceWebUrl('/billing');
    openUrl(url).catch((error) => logError(`Couldn't open ${url}: ${errorToText(error)}`));
  };
  return (
    <ErrorAlert
      title={parsed.title}
      className={className}
      action={
        showBilling ? (
          <button type="button" className="text-[11px] font-medium text-ink-strong underline" onClick={openBilling}>
            Open billing
          </button>
        ) : undefined
      }
    >
      {parsed.message}
    </ErrorAlert>
  );
}
