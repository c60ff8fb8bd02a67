import { Fragment } from 'react';

import { AboutPage } from './AboutPage';
import { changelogEntries, changelogSections, type ChangelogEntry } from './changelog';

/** "2026-11-03" as a local date in the user's locale, e.g. "Nov 3, 2026". */
export function formatReleaseDate(date: string): string {
  const [year, month, day] = date.split('-').map(Number);
  return new Date(year, month - 1, day).toLocaleDateString(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

function hasLines(entry: ChangelogEntry): boolean {
  return changelogSections.some(({ key }) => (entry[key]?.length ?? 0) > 0);
}

/** The entries worth showing and which of them is the latest release. */
export function visibleChangelog(entries: ChangelogEntry[]): { entries: ChangelogEntry[]; latest: number } {
  const kept = entries.filter((entry) => entry.date !== '' || hasLines(entry));
  return { entries: kept, latest: kept.findIndex((entry) => entry.date !== '') };
}

export function changelogMetaLine(entry: ChangelogEntry): string {
  const parts: string[] = [];
  if (entry.date) parts.push(formatReleaseDate(entry.date));
  if (entry.platforms && entry.platforms.length > 0) parts.push(entry.platforms.join(', '));
  return parts.join(' · ');
}

export function ChangelogPage() {
  const { entries, latest } = visibleChangelog(changelogEntries);
  return (
    <AboutPage title="Changelog" subtitle="What changed in each release.">
      {entries.map((entry, index) => {
        const meta = changelogMetaLine(entry);
        return (
          <Fragment key={`${entry.version}-${entry.date}-${index}`}>
            {index > 0 && <hr className="my-6 border-0 border-t border-hairline" />}
            <article>
              <header className="flex items-baseline gap-2">
                <h2 className="m-0 text-[13px] font-semibold text-ink-strong">
                  {entry.date ? entry.version : 'Unreleased (on development)'}
                </h2>
                {index === latest && (
                  <span className="rounded-ui bg-accent-wash px-1.5 py-px text-[10px] font-medium uppercase tracking-wider text-accent-soft">
                    Latest
                  </span>
                )}
              </header>
              {meta && <p className="mt-0.5 mb-0 text-meta text-ink-muted">{meta}</p>}
              {changelogSections.map(({ key, heading }) => {
                const lines = entry[key];
                if (!lines || lines.length === 0) return null;
                return (
                  <section key={key} className="mt-3">
                    <h3 className="m-0 text-title font-semibold uppercase text-ink-muted">{heading}</h3>
                    <ul className="mt-1.5 mb-0 list-disc space-y-1 pl-5 text-body text-ink-soft marker:text-ink-muted">
                      {lines.map((line, i) => (
                        <li key={i}>{line}</li>
                      ))}
                    </ul>
                  </section>
                );
              })}
            </article>
          </Fragment>
        );
      })}
    </AboutPage>
  );
}
