import { useEffect, useMemo, useRef, useState } from 'react';

import { logError } from '../api/log';
import { openUrl } from '../api/opener';
import { serviceWebDomain, serviceWebOrigin } from '../lib/config';
import { errorToText } from '../lib/errorToText';
import { usePlatformFlags } from '../lib/platform';
import { LinkButton } from '../ui/Button';
import { GlobeIcon } from '../ui/icons';
import { OnDemandTooltip } from '../ui/onDemandPopups';
import { SidePanelSizeContext, type SidePanelSize, type SidePanelSizeValue } from '../ui/SidePanelSizeContext';
import { CLOSE_SIDEBAR_DRAWER_EVENT, OPEN_ACCOUNT_SETTINGS_EVENT } from '../ui/windowEvents';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { railItems, type RailItem, type RailItemId } from './railItems';

export interface NavigationRailProps {
  isExpanded: boolean;
  setIsExpanded(expanded: boolean): void;
  narrow: boolean;
}

function RailButton({ item, active, onClick }: { item: RailItem; active: boolean; onClick(): void }) {
  const Icon = item.icon;
  return (
    <OnDemandTooltip content={item.title} side="right">
      <button
        type="button"
        className="rail-item"
        data-active={active}
        data-testid={`rail-${item.id}`}
        aria-label={item.title}
        aria-current={active ? 'page' : undefined}
        onClick={onClick}
      >
        <Icon size={20} />
      </button>
    </OnDemandTooltip>
  );
}

/** The rail of items on the left and the side panel (a drawer on narrow windows) it controls. */
export function NavigationRail({ isExpanded, setIsExpanded, narrow }: NavigationRailProps) {
  const { current } = useWorkspace();
  const [active, setActive] = useState<RailItemId>('workspace');
  const [size, setSize] = useState<SidePanelSize>('compact');
  const [animate, setAnimate] = useState(true);
  const activeRef = useRef(active);
  activeRef.current = active;
  const shownRef = useRef(isExpanded);
  shownRef.current = isExpanded;
  const narrowRef = useRef(narrow);

  const { isMobile } = usePlatformFlags();
  const items = useMemo(() => railItems.filter((item) => item.platforms === 'all' || !isMobile), [isMobile]);

  // Switching between row and drawer must not animate: turn transitions off
  // for two frames around the change.
  useEffect(() => {
    if (narrowRef.current === narrow) return;
    narrowRef.current = narrow;
    setAnimate(false);
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setAnimate(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [narrow]);

  // A repository opened while the list is showing: show its files.
  const repoId = current?.entry.repo.id ?? null;
  useEffect(() => {
    if (repoId !== null && activeRef.current === 'workspace') setActive('files');
  }, [repoId]);

  useEffect(() => {
    const closeDrawer = () => {
      if (narrowRef.current && shownRef.current) setIsExpanded(false);
    };
    const openSettings = () => {
      setActive('settings');
      if (!shownRef.current) setIsExpanded(true);
    };
    window.addEventListener(CLOSE_SIDEBAR_DRAWER_EVENT, closeDrawer);
    window.addEventListener(OPEN_ACCOUNT_SETTINGS_EVENT, openSettings);
    return () => {
      window.removeEventListener(CLOSE_SIDEBAR_DRAWER_EVENT, closeDrawer);
      window.removeEventListener(OPEN_ACCOUNT_SETTINGS_EVENT, openSettings);
    };
  }, [setIsExpanded]);

  const select = (id: RailItemId) => {
    setActive(id);
    if (!isExpanded) setIsExpanded(true);
  };

  const openWebSite = () => {
    openUrl(serviceWebOrigin).catch((error) => logError(`Couldn't open ${serviceWebOrigin}: ${errorToText(error)}`));
  };

  const item = items.find((candidate) => candidate.id === active) ?? items[0];
  const resizable = active === 'changes' && !narrow;
  const sizeValue = useMemo<SidePanelSizeValue>(
    () => ({ size: resizable ? size : 'compact', setSize, resizable }),
    [resizable, size],
  );

  const form = narrow ? 'drawer' : 'row';
  // A hidden row panel renders nothing; a hidden drawer stays mounted but inert.
  const renderContent = narrow || isExpanded;
  const Panel = item.Panel;

  return (
    <>
      <nav className="rail" aria-label="Main">
        {items
          .filter((candidate) => candidate.placement === 'top')
          .map((candidate) => (
            <RailButton key={candidate.id} item={candidate} active={candidate.id === active} onClick={() => select(candidate.id)} />
          ))}
        <div className="flex-1" />
        <div className="rail-separator" role="separator" />
        {items
          .filter((candidate) => candidate.placement === 'bottom')
          .map((candidate) => (
            <RailButton key={candidate.id} item={candidate} active={candidate.id === active} onClick={() => select(candidate.id)} />
          ))}
        <OnDemandTooltip content={serviceWebDomain} side="right">
          <button type="button" className="rail-item" aria-label={serviceWebDomain} onClick={openWebSite}>
            <GlobeIcon size={20} />
          </button>
        </OnDemandTooltip>
      </nav>
      <aside
        className="side-panel"
        data-form={form}
        data-shown={isExpanded}
        data-size={sizeValue.size}
        data-animate={animate}
        inert={narrow && !isExpanded}
        aria-label={item.title}
      >
        {renderContent && (
          <>
            {!item.ownHeader && (
              <div className="side-panel-header">
                <h1 className="m-0 truncate text-title font-semibold uppercase text-ink-soft">{item.title}</h1>
              </div>
            )}
            <div className="side-panel-body">
              {item.needsRepo && !current ? (
                <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
                  <p className="m-0 text-body text-ink-soft">No repository open</p>
                  <LinkButton className="text-body" onClick={() => setActive('workspace')}>
                    Choose one
                  </LinkButton>
                </div>
              ) : (
                <SidePanelSizeContext.Provider value={sizeValue}>
                  <Panel />
                </SidePanelSizeContext.Provider>
              )}
            </div>
          </>
        )}
      </aside>
    </>
  );
}
