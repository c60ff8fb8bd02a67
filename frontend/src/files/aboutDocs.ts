// The two read-only documents that open as editor tabs.

export const CHANGELOG_DOC = 'about:changelog';
export const OPEN_SOURCE_DOC = 'about:open-source';

export type AboutDocId = typeof CHANGELOG_DOC | typeof OPEN_SOURCE_DOC;

const TITLES: Record<AboutDocId, string> = {
  [CHANGELOG_DOC]: 'Changelog',
  [OPEN_SOURCE_DOC]: 'Open source',
};

export function isAboutDoc(id: string): id is AboutDocId {
  return id === CHANGELOG_DOC || id === OPEN_SOURCE_DOC;
}

export function aboutDocTitle(id: AboutDocId): string {
  return TITLES[id];
}
