import type { FileEntry } from '../models/files';
import { isAboutDoc } from './aboutDocs';

/**
 * Every entry the file tree ever loaded or created, by id, for the whole page.
 * Tabs and the editor look entries up here; nothing is ever removed.
 */
export const fileEntryRegistry = new Map<string, FileEntry>();

export type SaveState = 'saved' | 'dirty' | 'saving' | 'error';

export interface TabList {
  opened: string[];
  selected: string;
}

/**
 * Opens a file tab. A tab already open for the same path (under an older entry
 * id, after the tree reloaded) is selected instead of adding a second one.
 */
export function openFileIn(
  tabs: TabList,
  id: string,
  registry: ReadonlyMap<string, FileEntry> = fileEntryRegistry,
): { tabs: TabList; id: string } {
  const path = registry.get(id)?.path;
  if (path !== undefined) {
    const twin = tabs.opened.find((other) => other !== id && !isAboutDoc(other) && registry.get(other)?.path === path);
    if (twin !== undefined) return { tabs: { opened: tabs.opened, selected: twin }, id: twin };
  }
  const opened = tabs.opened.includes(id) ? tabs.opened : [...tabs.opened, id];
  return { tabs: { opened, selected: id }, id };
}

export function openDocIn(tabs: TabList, id: string): TabList {
  return { opened: tabs.opened.includes(id) ? tabs.opened : [...tabs.opened, id], selected: id };
}

/** Removes a tab; the caller chooses what to select next. */
export function closeTabIn(tabs: TabList, id: string): TabList {
  return { opened: tabs.opened.filter((other) => other !== id), selected: tabs.selected };
}

/** Closes every file tab; about documents stay, and so does a selected one. */
export function closeAllIn(tabs: TabList): TabList {
  return {
    opened: tabs.opened.filter(isAboutDoc),
    selected: isAboutDoc(tabs.selected) ? tabs.selected : '',
  };
}
