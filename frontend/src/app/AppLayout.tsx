import { useCallback, useEffect, useState } from 'react';

import { AccountProvider } from '../account/AccountProvider';
import { EnvironmentProvider } from '../account/EnvironmentProvider';
import { logWarn } from '../api/log';
import { usePlatformFlags } from '../lib/platform';
import { releaseFreeMemory } from '../lib/webProcess';
import { ChatProvider, useChatGlance } from '../chat/ChatProvider';
import { EditorArea } from '../files/EditorArea';
import { OpenedFilesProvider } from '../files/OpenedFilesProvider';
import { AppReadyContext } from '../ui/appReady';
import { deferred, useLatch } from '../ui/deferred';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { useWorkspace, WorkspaceProvider } from '../workspace/WorkspaceProvider';
import { ChatLauncherButton } from './ChatLauncherButton';
import { NavigationRail } from './NavigationRail';
import { PrivacyConsent } from './PrivacyConsent';
import { SPLASH_GIVE_UP_MS } from './splash';
import { StartupSplash } from './StartupSplash';
import { TitleBar } from './TitleBar';

// The chat window (with the markdown renderer) and the repository dialogs load
// when first opened and stay mounted from then on.
const ChatWindow = deferred(() => import('../chat/ChatWindow').then((m) => m.ChatWindow));
const RepositoryDialogHost = deferred(() =>
  import('../workspace/RepositoryDialogHost').then((m) => m.RepositoryDialogHost),
);

function ChatWindowOnceOpened() {
  const { isOpen } = useChatGlance();
  return useLatch(isOpen) ? <ChatWindow /> : null;
}

function RepositoryDialogsOnceOpened() {
  const { dialog } = useWorkspace();
  return useLatch(dialog !== null) ? <RepositoryDialogHost /> : null;
}

interface SidebarProps {
  isExpanded: boolean;
  setIsExpanded(expanded: boolean): void;
  narrow: boolean;
}

/** Everything inside the workspace: chat state, title bar, rail, editor and the dialogs. */
function Frame({ isExpanded, setIsExpanded, narrow }: SidebarProps) {
  const { current } = useWorkspace();
  const toggleSidebar = useCallback(() => setIsExpanded(!isExpanded), [isExpanded, setIsExpanded]);
  return (
    <ChatProvider cwd={current?.entry.path}>
      <TitleBar onToggleSidebar={toggleSidebar} />
      <main id="editor">
        <OpenedFilesProvider>
          <NavigationRail isExpanded={isExpanded} setIsExpanded={setIsExpanded} narrow={narrow} />
          <EditorArea />
        </OpenedFilesProvider>
      </main>
      <ChatWindowOnceOpened />
      <ChatLauncherButton />
      <RepositoryDialogsOnceOpened />
    </ChatProvider>
  );
}

function useFontsReady(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    const settle = () => requestAnimationFrame(() => live && setReady(true));
    if (fonts?.ready) fonts.ready.then(settle, settle);
    else settle();
    return () => {
      live = false;
    };
  }, []);
  return ready;
}

export function AppLayout() {
  // The whole frame re-renders when the platform's answer changes the flags.
  usePlatformFlags();
  const narrow = useIsNarrowWindow();
  const [isExpanded, setIsExpanded] = useState(() => !narrow);
  const [appReady, setAppReady] = useState(false);
  const [splashDone, setSplashDone] = useState(false);
  const fontsReady = useFontsReady();

  const markReady = useCallback(() => setAppReady(true), []);

  // If the providers never report ready, stop covering the page after a while.
  useEffect(() => {
    if (appReady) return;
    const timer = setTimeout(() => {
      logWarn('Startup is taking too long; dismissing the splash.');
      setAppReady(true);
    }, SPLASH_GIVE_UP_MS);
    return () => clearTimeout(timer);
  }, [appReady]);

  // Becoming narrow hides the panel; becoming wide leaves it as it was.
  useEffect(() => {
    if (narrow) setIsExpanded(false);
  }, [narrow]);

  const onSplashDone = useCallback(() => setSplashDone(true), []);

  // Start-up is over once the cover has gone: what it allocated and freed can go back.
  useEffect(() => {
    if (splashDone) releaseFreeMemory();
  }, [splashDone]);

  return (
    <AppReadyContext.Provider value={markReady}>
      <div className="contents">
        {!splashDone && <StartupSplash ready={appReady && fontsReady} onDone={onSplashDone} />}
        <PrivacyConsent>
          <EnvironmentProvider>
            <AccountProvider>
              <WorkspaceProvider>
                <Frame isExpanded={isExpanded} setIsExpanded={setIsExpanded} narrow={narrow} />
              </WorkspaceProvider>
            </AccountProvider>
          </EnvironmentProvider>
        </PrivacyConsent>
      </div>
    </AppReadyContext.Provider>
  );
}
