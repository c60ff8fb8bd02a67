import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { changelogEntries, type ChangelogEntry } from './changelog';
import { changelogMetaLine, formatReleaseDate, visibleChangelog } from './ChangelogPage';
import { filterLibraries, frontEndLibraries, openSourceLibraries } from './openSourceLibraries';

describe('changelog', () => {
  it('hides the empty unreleased entry and marks 1.4 as the latest', () => {
    const { entries, latest } = visibleChangelog(changelogEntries);
    expect(entries.some((e) => e.version === 'Unreleased')).toBe(false);
    expect(entries[latest].version).toBe('1.4');
    expect(changelogEntries.map((e) => [e.version, e.date])).toEqual([
      ['Unreleased', ''],
      ['1.4', '2026-11-03'],
      ['1.3', '2026-10-28'],
      ['1.3.1', '2026-10-26'],
      ['1.3.0', '2026-10-21'],
      ['1.2.0', '2026-10-21'],
      ['1.2.1', '2026-10-19'],
      ['1.2.0', '2026-10-17'],
    ]);
  });

  it('keeps an undated entry with lines, and the latest is the first dated one', () => {
    const entries: ChangelogEntry[] = [
      { version: 'next', date: '', fixed: ['x'] },
      { version: 'empty', date: '' },
      { version: '2', date: '2026-01-02' },
    ];
    const visible = visibleChangelog(entries);
    expect(visible.entries.map((e) => e.version)).toEqual(['next', '2']);
    expect(visible.latest).toBe(1);
  });

  it.each<[ChangelogEntry, string]>([
    [{ version: '1', date: '2026-11-03', platforms: ['Linux', 'Windows'] }, `${formatReleaseDate('2026-11-03')} · Linux, Windows`],
    [{ version: '1', date: '2026-11-03' }, formatReleaseDate('2026-11-03')],
    [{ version: '1', date: '', platforms: ['Linux'] }, 'Linux'],
    [{ version: '1', date: '', fixed: ['x'] }, ''],
  ])('meta line of %j', (entry, text) => expect(changelogMetaLine(entry)).toBe(text));

  it('reads a release date as that local day', () => {
    const text = formatReleaseDate('2026-11-03');
    expect(text).toContain('2026');
    expect(text).toContain('3');
    expect(text).not.toContain('2026-11');
  });
});

describe('open-source list', () => {
  const names = (lists: ReturnType<typeof filterLibraries>) => lists.map((l) => l.libraries.map((r) => r.name));

  it('an empty filter keeps everything', () => {
    expect(filterLibraries(openSourceLibraries, '   ')).toEqual(openSourceLibraries);
  });

  it('trims and ignores case', () => {
    const [front, native] = names(filterLibraries(openSourceLibraries, ' CodeMirror '));
    expect(front.length).toBeGreaterThan(5);
    expect(front.every((n) => n.includes('codemirror'))).toBe(true);
    expect(native).toEqual([]);
  });

  it('matches in the native list too', () => {
    const [front, native] = names(filterLibraries(openSourceLibraries, 'GIT2'));
    expect(front).toEqual([]);
    expect(native).toEqual(['libgit2']);
  });

  it('a filter matching nothing leaves both lists empty', () => {
    expect(names(filterLibraries(openSourceLibraries, 'no such project'))).toEqual([[], []]);
  });

  it('every row has a web address and names are unique per list', () => {
    for (const list of openSourceLibraries) {
      expect(list.libraries.every((r) => /^https?:\/\//.test(r.url))).toBe(true);
      expect(new Set(list.libraries.map((r) => r.name)).size).toBe(list.libraries.length);
    }
  });

  it('front-end versions are the installed ones', () => {
    const root = join(__dirname, '..', '..', 'node_modules');
    for (const row of frontEndLibraries) {
      const pkg = JSON.parse(readFileSync(join(root, row.name, 'package.json'), 'utf8'));
      expect(`${row.name}@${row.version}`).toBe(`${row.name}@${pkg.version}`);
    }
  });
});
