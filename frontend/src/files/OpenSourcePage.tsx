import { Fragment, useState } from 'react';

import { logError } from '../api/log';
import { openUrl } from '../api/opener';
import { errorToText } from '../lib/errorToText';
import { ArrowUpRightIcon, SearchIcon } from '../ui/icons';
import { AboutPage } from './AboutPage';
import { filterLibraries, openSourceLibraries, type OpenSourceLibrary } from './openSourceLibraries';

function LibraryRow({ row }: { row: OpenSourceLibrary }) {
  const open = () => {
    openUrl(row.url).catch((error) => logError(`Couldn't open ${row.url}: ${errorToText(error)}`));
  };
  return (
    <button
      type="button"
      disabled={!row.url}
      onClick={open}
      title={row.url}
      className={
        'group flex h-row w-full cursor-pointer items-center gap-3 rounded-ui border-0 bg-transparent px-2 text-left ' +
        'text-body transition-colors hover:bg-wash disabled:cursor-default disabled:hover:bg-transparent ' +
        'focus-visible:outline-2 focus-visible:outline-brand-400'
      }
    >
      <span className="min-w-0 flex-1 truncate text-ink-strong">
        {row.name}
        {row.note && <span className="ml-2 text-meta text-ink-muted">{row.note}</span>}
      </span>
      <span className="flex-none font-mono text-[12px] text-ink-soft">{row.version}</span>
      <span className="w-28 flex-none truncate text-meta text-ink-muted md:w-36" title={row.license}>
        {row.license}
      </span>
      <ArrowUpRightIcon
        size={12}
        className={`flex-none text-ink-muted group-hover:text-ink-soft ${row.url ? '' : 'invisible'}`}
      />
    </button>
  );
}

export function OpenSourcePage() {
  const [filter, setFilter] = useState('');
  const lists = filterLibraries(openSourceLibraries, filter).filter((list) => list.libraries.length > 0);
  return (
    <AboutPage title="Open source" subtitle="Vorel is built on these open-source projects. Thank you.">
      <label className="flex h-8 items-center gap-2 rounded-ui border border-white/10 bg-surface-900 px-2 focus-within:border-accent">
        <SearchIcon size={14} className="flex-none text-ink-muted" />
        <input
          type="search"
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
          placeholder="Filter"
          aria-label="Filter open-source projects"
          spellCheck={false}
          className="min-w-0 flex-1 border-0 bg-transparent text-body text-ink-strong outline-none placeholder:text-ink-muted"
        />
      </label>
      {lists.length === 0 ? (
        <p className="mt-6 mb-0 text-body text-ink-muted">Nothing matches “{filter}”.</p>
      ) : (
        lists.map((list, index) => (
          <Fragment key={list.heading}>
            {index > 0 && <hr className="my-6 border-0 border-t border-hairline" />}
            <section className={index === 0 ? 'mt-6' : ''}>
              <h2 className="m-0 mb-2 px-2 text-title font-semibold uppercase text-ink-muted">{list.heading}</h2>
              {list.libraries.map((row) => (
                <LibraryRow key={row.name} row={row} />
              ))}
            </section>
          </Fragment>
        ))
      )}
    </AboutPage>
  );
}
