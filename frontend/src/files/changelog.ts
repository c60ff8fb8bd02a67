// Release notes, newest first, shown as stored.

export interface ChangelogEntry {
  version: string;
  /** "YYYY-MM-DD", or "" for work not released yet. */
  date: string;
  platforms?: string[];
  new?: string[];
  improved?: string[];
  fixed?: string[];
}

export type ChangelogSectionKey = 'new' | 'improved' | 'fixed';

export const changelogSections: { key: ChangelogSectionKey; heading: string }[] = [
  { key: 'new', heading: 'New' },
  { key: 'improved', heading: 'Improved' },
  { key: 'fixed', heading: 'Fixed' },
];

export const changelogEntries: ChangelogEntry[] = [
  { version: 'Unreleased', date: '' },
  {
    version: '1.4',
    date: '2026-11-03',
    platforms: ['Linux', 'Windows', 'macOS'],
    new: [
      'Vorel Code can use Claude with your own API key or a Claude subscription.',
      'Earlier conversations: reopen any chat you had in a repository.',
      'The Changes panel can be widened to show the whole history graph.',
    ],
    improved: [
      'Files save on their own a moment after you stop typing.',
      'Pull and push say what happened in plain words.',
      'The start-up screen leaves as soon as your workspace is ready.',
    ],
    fixed: [
      'Closing a tab while it was still saving could lose the last change.',
      'Repositories moved on disk are marked as missing and can be located again.',
    ],
  },
  {
    version: '1.3',
    date: '2026-10-28',
    platforms: ['Windows', 'macOS'],
    new: ['Publish a repository to the service from the Deploy panel.', 'Permission cards show the command and folder an agent wants to use.'],
    improved: ['Long tool output in the chat wraps instead of widening the window.'],
  },
  {
    version: '1.3.1',
    date: '2026-10-26',
    fixed: [
      'Signing in with GitLab could wait forever when the browser was closed.',
      'The file tree kept showing a deleted folder until the next restart.',
    ],
  },
  {
    version: '1.3.0',
    date: '2026-10-21',
    platforms: ['Windows', 'macOS', 'iOS', 'Android'],
    new: [
      'Sign in with GitHub or GitLab.',
      'An SSH key for Git remotes, generated and copied from Settings.',
      'Images open in the editor area.',
    ],
    improved: ['Git status colours refresh while the Files panel is open.'],
  },
  {
    version: '1.2.0',
    date: '2026-10-21',
    platforms: ['iOS', 'Android'],
    improved: ['The side panel slides in as a drawer on small screens.', 'Bigger touch targets throughout.'],
  },
  {
    version: '1.2.1',
    date: '2026-10-19',
    platforms: ['Windows', 'macOS'],
    fixed: ['Commits used a fallback identity even when Git had a name and e-mail configured.'],
  },
  {
    version: '1.2.0',
    date: '2026-10-17',
    platforms: ['Windows', 'macOS'],
    new: [
      'Clone repositories from the service or from any Git address.',
      'Switch branches from the Changes panel.',
      'The history graph shows where each branch stands.',
    ],
    improved: ['Ctrl+O switches repositories from anywhere in the window.'],
  },
];
