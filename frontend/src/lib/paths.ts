// Paths as texts: one separator, and absolute paths in messages made short.

/** Backslashes become "/", then trailing "/" characters go. */
export function normalizePath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// What may follow a shortened path: the end, white space, a quote, a
// backtick, a closing bracket, a colon or a comma.
const PATH_END = `(?=$|[\\s"'\`)\\]:,])`;

/** The spellings under which a root can appear: Android names one app folder two ways. */
function rootSpellings(root: string): string[] {
  const spellings = [root];
  if (root.startsWith('/data/user/0/')) spellings.push(`/data/data/${root.slice('/data/user/0/'.length)}`);
  else if (root.startsWith('/data/data/')) spellings.push(`/data/user/0/${root.slice('/data/data/'.length)}`);
  return spellings;
}

/**
 * Shortens absolute paths in a text: paths below `root` become relative ("."
 * for the root itself, and a leading `cd <root> &&` is dropped), and the home
 * folder becomes "~". The text itself is not normalised, so a path written
 * with backslashes stays as it is.
 */
export function shortenPaths(text: string, root?: string | null, home?: string | null): string {
  let out = text;
  if (root) {
    for (const spelling of rootSpellings(normalizePath(root))) {
      // A root of "/" normalises to nothing; an empty pattern would match everywhere.
      if (spelling === '') continue;
      const r = escapeRegExp(spelling);
      out = out.replace(new RegExp(`^(\`?)cd\\s+(?:${r}|"${r}"|'${r}')/?\\s*(?:&&|;)\\s*`), '$1');
      out = out.replace(new RegExp(`${r}/?${PATH_END}`, 'g'), '.');
      out = out.replace(new RegExp(`${r}/`, 'g'), '');
    }
  }
  if (home) {
    const h = normalizePath(home);
    if (h !== '') out = out.replace(new RegExp(`${escapeRegExp(h)}(?=$|[/\\s"'\`)\\]:,])`, 'g'), '~');
  }
  return out;
}
