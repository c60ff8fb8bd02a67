import { useEffect, useState } from 'react';

import { useEnvironment } from '../account/EnvironmentProvider';
import { isFullscreen } from '../api/window';
import { platformFlags } from '../lib/platform';
import { getBuildInfo, titleVersionTexts } from '../ui/buildInfo';
import { SidebarIcon } from '../ui/icons';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { RepositorySwitcher } from '../workspace/RepositorySwitcher';

function useMacFullScreen(enabled: boolean): boolean {
  const [fullScreen, setFullScreen] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const read = () =>
      isFullscreen('main').then(
        (value) => live && setFullScreen(value === true),
        () => {},
      );
    read();
    window.addEventListener('resize', read);
    return () => {
      live = false;
      window.removeEventListener('resize', read);
    };
  }, [enabled]);
  return fullScreen;
}

export function TitleBar({ onToggleSidebar }: { onToggleSidebar(): void }) {
  const { current: environment } = useEnvironment();
  const [texts, setTexts] = useState<{ short: string; full: string } | null>(null);
  const narrow = useIsNarrowWindow();
  const flags = platformFlags();
  const macFullScreen = useMacFullScreen(flags.isMac);

  useEffect(() => {
    let live = true;
    getBuildInfo().then((info) => live && setTexts(titleVersionTexts(info, environment)));
    return () => {
      live = false;
    };
  }, [environment]);

  const versionText = texts ? (flags.isMobile && narrow ? texts.short : texts.full) : '';
  const inset = flags.isMobile ? 'phone' : flags.isMac && !macFullScreen ? 'mac' : undefined;

  return (
    <header id="titlebar" data-drag-region="" data-inset={inset}>
      <div className="toolbar-controls" data-drag-region="">
        <button type="button" className="toolbar-button" title="Toggle sidebar" aria-label="Toggle sidebar" onClick={onToggleSidebar}>
          <SidebarIcon size={16} />
        </button>
        <RepositorySwitcher />
      </div>
      <div className="titlebar-actions" data-drag-region="">
        <span data-testid="app-version" data-drag-region="" className="truncate text-meta text-ink-muted">
          {versionText}
        </span>
      </div>
    </header>
  );
}
