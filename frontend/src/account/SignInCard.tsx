import { serviceWebDomain } from '../lib/config';
import { SettingsGroup, SettingsSection } from '../ui/SettingsLayout';

/** Stand-in for the sign-in card until the account screens land. */
export function SignInCard() {
  return (
    <SettingsSection title="Account">
      <SettingsGroup>
        <div className="px-3 py-3">
          <h3 className="m-0 text-[13px] font-semibold text-ink-strong">Sign in to Vorel</h3>
          <p className="mt-1 mb-0 text-[11px] leading-relaxed text-gray-500">
            Your account syncs repositories, publishes to {serviceWebDomain} and runs Vorel Code.
          </p>
        </div>
      </SettingsGroup>
    </SettingsSection>
  );
}
