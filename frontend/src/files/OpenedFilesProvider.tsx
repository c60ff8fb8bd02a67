import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';

import {
  closeAllIn,
  closeTabIn,
  fileEntryRegistry,
  openDocIn,
  openFileIn,
  type SaveState,
  type TabList,
} from './openedFiles';

export interface OpenedFilesValue {
  selected: string;
  opened: string[];
  openFile(id: string): string;
  openDoc(id: string): void;
  delOpenedFile(id: string): void;
  closeAll(): void;
  setSelect(id: string): void;
  fileState(id: string): SaveState | undefined;
  setFileState(id: string, state: SaveState): void;
}

const OpenedFilesContext = createContext<OpenedFilesValue | null>(null);

export function OpenedFilesProvider({ children }: { children: ReactNode }) {
  const [tabs, setTabs] = useState<TabList>({ opened: [], selected: '' });
  const [states, setStates] = useState<Record<string, SaveState>>({});
  // Operations work on a running copy, so two of them in one event see each
  // other's result before React renders.
  const running = useRef(tabs);

  const apply = useCallback((next: TabList) => {
    running.current = next;
    setTabs(next);
  }, []);

  const openFile = useCallback(
    (id: string) => {
      const result = openFileIn(running.current, id, fileEntryRegistry);
      apply(result.tabs);
      return result.id;
    },
    [apply],
  );
  const openDoc = useCallback((id: string) => apply(openDocIn(running.current, id)), [apply]);
  const delOpenedFile = useCallback(
    (id: string) => {
      apply(closeTabIn(running.current, id));
      setStates((prev) => {
        if (!(id in prev)) return prev;
        const next = { ...prev };
        delete next[id];
        return next;
      });
    },
    [apply],
  );
  const closeAll = useCallback(() => {
    apply(closeAllIn(running.current));
    setStates((prev) => (Object.keys(prev).length === 0 ? prev : {}));
  }, [apply]);
  const setSelect = useCallback(
    (id: string) => apply({ opened: running.current.opened, selected: id }),
    [apply],
  );
  const setFileState = useCallback((id: string, state: SaveState) => {
    // Returning the same object makes React skip the render.
    setStates((prev) => (prev[id] === state ? prev : { ...prev, [id]: state }));
  }, []);
  const fileState = useCallback((id: string) => states[id], [states]);

  const value = useMemo<OpenedFilesValue>(
    () => ({
      selected: tabs.selected,
      opened: tabs.opened,
      openFile,
      openDoc,
      delOpenedFile,
      closeAll,
      setSelect,
      fileState,
      setFileState,
    }),
    [tabs, openFile, openDoc, delOpenedFile, closeAll, setSelect, fileState, setFileState],
  );

  return <OpenedFilesContext.Provider value={value}>{children}</OpenedFilesContext.Provider>;
}

export function useOpenedFiles(): OpenedFilesValue {
  const value = useContext(OpenedFilesContext);
  if (!value) throw new Error('useOpenedFiles must be used inside OpenedFilesProvider');
  return value;
}
