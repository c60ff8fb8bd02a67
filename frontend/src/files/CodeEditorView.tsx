import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  type KeyBinding,
} from '@codemirror/view';
import { useEffect, useRef, useState } from 'react';

import { platformFlags } from '../lib/platform';
import { editorHighlightStyle, editorTheme } from './editorTheme';
import { readFailureText, readFileText, writeFileText } from './fileCommands';
import { registerTabFlush } from './flushRegistry';
import { resolveLanguage, type ResolvedLanguage } from './languages';
import { fileEntryRegistry } from './openedFiles';
import { useOpenedFiles } from './OpenedFilesProvider';
import { SaveModel } from './saveModel';

function editorExtensions(name: string, language: ResolvedLanguage, model: SaveModel): Extension[] {
  const save: KeyBinding[] = platformFlags().isMobile
    ? []
    : [
        {
          key: 'Mod-s',
          run: () => {
            void model.flush();
            return true;
          },
          preventDefault: true,
        },
      ];
  return [
    lineNumbers(),
    foldGutter(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    history(),
    drawSelection(),
    dropCursor(),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    highlightSelectionMatches(),
    keymap.of([
      ...save,
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      indentWithTab,
    ]),
    language.support ?? [],
    editorTheme,
    syntaxHighlighting(editorHighlightStyle),
    EditorView.contentAttributes.of({ 'aria-label': `Edit ${name}`, 'data-testid': 'editor' }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) model.documentChanged();
    }),
    EditorView.domEventHandlers({
      blur: () => {
        void model.flush();
        return false;
      },
    }),
  ];
}

/** A text file's tab: the file in an editor, saved as it changes. */
export function CodeEditorView({ id, active }: { id: string; active: boolean }) {
  const { setFileState } = useOpenedFiles();
  const container = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const setStateRef = useRef(setFileState);
  setStateRef.current = setFileState;

  useEffect(() => {
    const entry = fileEntryRegistry.get(id);
    if (!entry) return;
    let removed = false;
    let unregister = () => {};
    const model = new SaveModel({
      path: entry.path,
      write: writeFileText,
      getText: () => view.current?.state.doc.toString() ?? null,
      // A write that ends after the tab closed has no tab left to mark.
      setState: (state) => !removed && setStateRef.current(id, state),
    });
    setError(null);

    Promise.all([readFileText(entry.path), resolveLanguage(entry.name)]).then(
      ([text, language]) => {
        if (removed || !container.current) return;
        model.setSaved(text);
        setStateRef.current(id, 'saved');
        view.current = new EditorView({
          parent: container.current,
          state: EditorState.create({ doc: text, extensions: editorExtensions(entry.name, language, model) }),
        });
        if (activeRef.current) view.current.focus();
        unregister = registerTabFlush(id, () => model.flush());
      },
      async (failure) => {
        const text = await readFailureText(entry.path, failure);
        if (!removed) setError(text);
      },
    );

    return () => {
      removed = true;
      unregister();
      // Reads the editor's text at once, so the editor can go right after.
      void model.flush();
      view.current?.destroy();
      view.current = null;
    };
  }, [id]);

  // Sized while hidden, the editor measures again when shown.
  useEffect(() => {
    if (!active || !view.current) return;
    view.current.requestMeasure();
    view.current.focus();
  }, [active]);

  return (
    <div className={`${active ? 'flex' : 'hidden'} min-h-0 flex-1 flex-col bg-surface-950`} data-testid="editor-view">
      {error !== null ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center" data-testid="editor-error">
          <p className="m-0 text-body text-ink-soft">Can't show this file</p>
          <p className="m-0 text-meta text-ink-muted">{error}</p>
        </div>
      ) : (
        <div ref={container} className="min-h-0 flex-1" />
      )}
    </div>
  );
}
