import { useEffect, useRef } from 'react';

import { useWorkspace } from '../workspace/WorkspaceProvider';
import { CloseIcon } from '../shell/icons';
import { ImageFileView } from '../shell/ImageFileView';
import { fileEntryRegistry } from '../shell/openedFiles';
import { useOpenedFiles } from '../shell/OpenedFilesProvider';
import { platformFlags } from '../shell/platform';
import { shortcutLabel, useWindowShortcut } from '../shell/shortcuts';
import { useWheelToHorizontalScroll } from '../shell/useWheelToHorizontalScroll';
import { aboutDocTitle, CHANGELOG_DOC, isAboutDoc, OPEN_SOURCE_DOC } from './aboutDocs';
import { ChangelogPage } from './ChangelogPage';
import { OpenSourcePage } from './OpenSourcePage';
import { WelcomeScreen, type WelcomeShortcut } from './WelcomeScreen';

const IMAGE_EXTENSIONS = ['.png', '.gif', '.jpeg', '.jpg', '.bmp', '.svg', '.webp'];

export function isImageFile(name: string): boolean {
  const lower = name.toLowerCase();
  return IMAGE_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

export function tabLabel(id: string): string {
  if (isAboutDoc(id)) return aboutDocTitle(id);
  return fileEntryRegistry.get(id)?.name ?? id;
}

/** The tab to select after closing `id`: the next one, else the previous one, else none. */
export function nextSelection(opened: string[], id: string): string {
  const index = opened.indexOf(id);
  if (index < 0) return '';
  return opened[index + 1] ?? opened[index - 1] ?? '';
}

function welcomeShortcuts(repositoryOpen: boolean): WelcomeShortcut[] {
  if (platformFlags().isMobile) return [];
  const chat = { name: 'Chat with Vorel Code', keys: shortcutLabel('K') };
  if (!repositoryOpen) return [{ name: 'Choose a repository', keys: shortcutLabel('O') }, chat];
  return [
    { name: 'Switch repository', keys: shortcutLabel('O') },
    chat,
    { name: 'Save', keys: shortcutLabel('S') },
    { name: 'Close tab', keys: shortcutLabel('W') },
  ];
}

/**
 * The tabs beside the rail. File editing lands with the code editor; until
 * then file tabs show their images or a short note, and the about pages open
 * as tabs.
 */
export function EditorArea() {
  const { current } = useWorkspace();
  const { opened, selected, setSelect, delOpenedFile, closeAll } = useOpenedFiles();
  const stripRef = useWheelToHorizontalScroll<HTMLDivElement>();
  const openedRef = useRef(opened);
  openedRef.current = opened;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  // A different repository (or none) closes every file tab; about pages stay.
  const repoId = current?.entry.repo.id ?? null;
  useEffect(() => {
    closeAll();
  }, [repoId, closeAll]);

  // A selection that is no longer open falls back to the last tab.
  useEffect(() => {
    if (opened.length > 0 && !opened.includes(selected)) setSelect(opened[opened.length - 1]);
  }, [opened, selected, setSelect]);

  const closeTab = (id: string) => {
    if (selectedRef.current === id) setSelect(nextSelection(openedRef.current, id));
    delOpenedFile(id);
  };

  useWindowShortcut('w', () => {
    if (!selectedRef.current) return false;
    closeTab(selectedRef.current);
  });

  if (opened.length === 0) {
    return (
      <div id="code-area">
        {current ? (
          <WelcomeScreen
            hint="Pick a file from Files"
            repositoryName={current.entry.repo.name}
            shortcuts={welcomeShortcuts(true)}
          />
        ) : (
          <WelcomeScreen hint="No repository open" shortcuts={welcomeShortcuts(false)} />
        )}
      </div>
    );
  }

  const selectedEntry = isAboutDoc(selected) ? undefined : fileEntryRegistry.get(selected);

  return (
    <div id="code-area">
      <div ref={stripRef} className="tab-strip" role="tablist">
        {opened.map((id) => {
          const isSelected = id === selected;
          const label = tabLabel(id);
          return (
            <div
              key={id}
              role="tab"
              aria-selected={isSelected}
              tabIndex={isSelected ? 0 : -1}
              onClick={() => setSelect(id)}
              onMouseDown={(event) => {
                if (event.button === 1) event.preventDefault();
              }}
              onAuxClick={(event) => {
                if (event.button === 1) closeTab(id);
              }}
              className={
                'group relative flex h-full max-w-[220px] flex-none cursor-pointer select-none items-center gap-1.5 ' +
                'border-r border-hairline pr-1.5 pl-3 text-[12px] ' +
                (isSelected
                  ? 'bg-surface-950 text-ink-strong before:absolute before:inset-x-0 before:top-0 before:h-(--accent-bar) before:bg-accent'
                  : 'text-ink-muted hover:text-ink-soft')
              }
            >
              <span className="truncate">{label}</span>
              <button
                type="button"
                aria-label={`Close ${label}`}
                onClick={(event) => {
                  event.stopPropagation();
                  closeTab(id);
                }}
                className={
                  'flex size-5 flex-none cursor-pointer items-center justify-center rounded-ui border-0 bg-transparent ' +
                  'p-0 text-ink-muted hover:bg-white/6 hover:text-ink-strong ' +
                  (isSelected ? '' : 'opacity-0 group-hover:opacity-100 touch-visible')
                }
              >
                <CloseIcon size={12} />
              </button>
            </div>
          );
        })}
      </div>
      <div className="flex h-6 flex-none items-center gap-1.5 overflow-x-auto whitespace-nowrap border-b border-hairline px-3 text-meta">
        {isAboutDoc(selected) ? (
          <>
            <span className="text-ink-muted">Vorel</span>
            <span className="text-ink-muted/60">/</span>
            <span className="text-ink-soft">{aboutDocTitle(selected)}</span>
          </>
        ) : (
          <span className="text-ink-soft">{selectedEntry?.name ?? ''}</span>
        )}
      </div>
      {selected === CHANGELOG_DOC && <ChangelogPage />}
      {selected === OPEN_SOURCE_DOC && <OpenSourcePage />}
      {opened
        .filter((id) => !isAboutDoc(id))
        .map((id) => {
          const entry = fileEntryRegistry.get(id);
          if (entry && isImageFile(entry.name)) return <ImageFileView key={id} path={entry.path} active={id === selected} />;
          return (
            <div key={id} className={`${id === selected ? 'flex' : 'hidden'} flex-1 items-center justify-center text-body text-ink-muted`}>
              Editing files isn't available in this build yet.
            </div>
          );
        })}
    </div>
  );
}
