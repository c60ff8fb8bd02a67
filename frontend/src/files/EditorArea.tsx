import { Suspense, lazy, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { platformFlags } from '../lib/platform';
import { deferred, useLatch } from '../ui/deferred';
import { CloseIcon } from '../ui/icons';
import { ImageFileView } from '../ui/ImageFileView';
import { shortcutLabel, useWindowShortcut } from '../ui/shortcuts';
import { useWheelToHorizontalScroll } from '../ui/useWheelToHorizontalScroll';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { aboutDocTitle, CHANGELOG_DOC, isAboutDoc, OPEN_SOURCE_DOC } from './aboutDocs';
import { flushTab } from './flushRegistry';
import { fileEntryRegistry } from './openedFiles';
import { useOpenedFiles } from './OpenedFilesProvider';
import { saveStateLabels } from './saveModel';
import { useLanguageLabel } from './useLanguageLabel';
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

/**
 * The segments of a file's path below the repository's folder, whatever
 * separators either uses; the whole path when it is not below the folder.
 */
export function relativeToRepo(repoPath: string, filePath: string): string[] {
  const folder = repoPath.replace(/\\/g, '/');
  let path = filePath.replace(/\\/g, '/');
  if (path.startsWith(folder)) path = path.slice(folder.length).replace(/^\/+/, '');
  return path.split('/');
}

/** The question asked before closing a tab whose text couldn't be written. */
export function unsavedCloseMessage(name: string | undefined): string {
  return `${name ?? 'this file'} couldn't be saved. Close it and lose the unsaved changes?`;
}

interface CloseQuestion {
  message: string;
  answer(close: boolean): void;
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
 * The tabs beside the rail: the open files of the repository and the about
 * pages, the bar with the selected file's path and save state, and every file
 * tab's content (kept mounted while hidden, so a tab keeps its editor state
 * and its pending save).
 */
function LanguageLabel({ name }: { name: string }) {
  return <>{useLanguageLabel(name)}</>;
}

// The code editor and its language tables load on first use, keeping them out of the
// script the window needs at start.
const CodeEditorView = lazy(() => import('./CodeEditorView').then((m) => ({ default: m.CodeEditorView })));
// So do the about pages.
const ChangelogPage = deferred(() => import('./ChangelogPage').then((m) => m.ChangelogPage));
const OpenSourcePage = deferred(() => import('./OpenSourcePage').then((m) => m.OpenSourcePage));
// The question before closing a tab that could not be saved loads when first asked.
const UnsavedCloseDialog = deferred(() => import('./UnsavedCloseDialog').then((m) => m.UnsavedCloseDialog));

export function EditorArea() {
  const { current } = useWorkspace();
  const { opened, selected, setSelect, delOpenedFile, closeAll, fileState } = useOpenedFiles();
  const wheelRef = useWheelToHorizontalScroll<HTMLDivElement>();
  const strip = useRef<HTMLDivElement | null>(null);
  const stripRef = useCallback(
    (element: HTMLDivElement | null) => {
      strip.current = element;
      wheelRef(element);
    },
    [wheelRef],
  );
  const openedRef = useRef(opened);
  openedRef.current = opened;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const [question, setQuestion] = useState<CloseQuestion | null>(null);
  const questionAsked = useLatch(question !== null);
  // Tabs whose closing is under way, so a second Ctrl+W does not ask twice.
  const closing = useRef(new Set<string>());

  // A different repository (or none) closes every file tab; about pages stay.
  const repoId = current?.entry.repo.id ?? null;
  useEffect(() => {
    closeAll();
  }, [repoId, closeAll]);

  // A selection that is no longer open falls back to the last tab.
  useEffect(() => {
    if (opened.length > 0 && !opened.includes(selected)) setSelect(opened[opened.length - 1]);
  }, [opened, selected, setSelect]);

  // The selected tab is scrolled into the strip's view, however it came to be selected:
  // opened from the tree, clicked, or next in line after a tab closed.
  useLayoutEffect(() => {
    const tab = strip.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    if (!strip.current || !tab) return;
    const view = strip.current.getBoundingClientRect();
    const box = tab.getBoundingClientRect();
    if (box.left < view.left) strip.current.scrollLeft -= view.left - box.left;
    else if (box.right > view.right) strip.current.scrollLeft += Math.min(box.right - view.right, box.left - view.left);
  }, [selected, opened]);

  const ask = useCallback(
    (message: string) =>
      new Promise<boolean>((resolve) =>
        setQuestion({
          message,
          answer: (close) => {
            setQuestion(null);
            resolve(close);
          },
        }),
      ),
    [],
  );

  const closeTab = useCallback(
    async (id: string) => {
      if (closing.current.has(id)) return;
      closing.current.add(id);
      try {
        if (!isAboutDoc(id)) {
          const written = await flushTab(id);
          if (!written && !(await ask(unsavedCloseMessage(fileEntryRegistry.get(id)?.name)))) return;
        }
        if (!openedRef.current.includes(id)) return;
        if (selectedRef.current === id) setSelect(nextSelection(openedRef.current, id));
        delOpenedFile(id);
      } finally {
        closing.current.delete(id);
      }
    },
    [ask, delOpenedFile, setSelect],
  );

  useWindowShortcut('w', () => {
    if (!selectedRef.current) return false;
    void closeTab(selectedRef.current);
  });

  const questionDialog = questionAsked && (
    <UnsavedCloseDialog
      message={question?.message}
      onAnswer={(close) => question?.answer(close)}
      open={question !== null}
    />
  );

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
        {questionDialog}
      </div>
    );
  }

  const selectedEntry = isAboutDoc(selected) ? undefined : fileEntryRegistry.get(selected);
  const selectedState = selectedEntry ? fileState(selected) : undefined;
  const selectedIsImage = selectedEntry ? isImageFile(selectedEntry.name) : false;

  return (
    <div id="code-area">
      <div ref={stripRef} className="tab-strip" role="tablist">
        {opened.map((id) => {
          const isSelected = id === selected;
          const label = tabLabel(id);
          const state = isAboutDoc(id) ? undefined : fileState(id);
          const dot = state === 'dirty' || state === 'saving' ? 'bg-accent-soft' : state === 'error' ? 'bg-negative' : null;
          return (
            <div
              key={id}
              role="tab"
              aria-selected={isSelected}
              tabIndex={isSelected ? 0 : -1}
              data-testid="editor-tab"
              data-label={label}
              data-path={isAboutDoc(id) ? id : fileEntryRegistry.get(id)?.path}
              data-state={state}
              onClick={() => setSelect(id)}
              onMouseDown={(event) => {
                if (event.button === 1) event.preventDefault();
              }}
              onAuxClick={(event) => {
                if (event.button === 1) void closeTab(id);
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
              <span className="relative flex size-5 flex-none items-center justify-center">
                {dot && (
                  <span
                    aria-hidden="true"
                    className={`pointer-events-none absolute size-1.5 rounded-full group-hover:hidden ${dot}`}
                  />
                )}
                <button
                  type="button"
                  aria-label={`Close ${label}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    void closeTab(id);
                  }}
                  className={
                    'flex size-5 flex-none cursor-pointer items-center justify-center rounded-ui border-0 bg-transparent ' +
                    'p-0 text-ink-muted hover:bg-white/6 hover:text-ink-strong ' +
                    (dot
                      ? 'opacity-0 group-hover:opacity-100 focus-visible:opacity-100'
                      : isSelected
                        ? ''
                        : 'opacity-0 group-hover:opacity-100 focus-visible:opacity-100 touch-visible')
                  }
                >
                  <CloseIcon size={12} />
                </button>
              </span>
            </div>
          );
        })}
      </div>
      <div className="flex h-6 flex-none items-center gap-3 border-b border-hairline px-3 text-meta" data-testid="editor-bar">
        <div className="flex min-w-0 flex-1 items-center gap-1.5 overflow-x-auto whitespace-nowrap" data-testid="breadcrumbs">
          {isAboutDoc(selected) ? (
            <>
              <span className="text-ink-muted">Vorel</span>
              <span className="text-ink-muted/60">/</span>
              <span className="text-ink-soft">{aboutDocTitle(selected)}</span>
            </>
          ) : selectedEntry && current ? (
            relativeToRepo(current.entry.path, selectedEntry.path).map((segment, index, all) => (
              <span key={index} className="contents">
                {index > 0 && <span className="text-ink-muted/60">/</span>}
                <span className={index === all.length - 1 ? 'text-ink-soft' : 'text-ink-muted'}>{segment}</span>
              </span>
            ))
          ) : null}
        </div>
        {selectedEntry && (
          <div className="flex flex-none items-center gap-3">
            {!selectedIsImage && selectedState && (
              <span
                data-testid="save-state"
                data-state={selectedState}
                className={selectedState === 'error' ? 'text-negative' : 'text-ink-muted'}
              >
                {saveStateLabels[selectedState]}
              </span>
            )}
            <span className="text-ink-muted" data-testid="language-label">
              {selectedIsImage ? 'Image' : <LanguageLabel name={selectedEntry.name} />}
            </span>
          </div>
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
            <Suspense key={id} fallback={null}>
              <CodeEditorView id={id} active={id === selected} />
            </Suspense>
          );
        })}
      {questionDialog}
    </div>
  );
}
