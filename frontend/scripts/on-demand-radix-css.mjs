// Moves the Radix Themes rules that the start scripts cannot reach out of the
// start style sheet into the on-demand one (src/ui/radix-components.css, which
// every module drawing a Radix component imports), so the window parses and
// indexes them only when the first such part loads.
//
// The first screen draws no Radix component (the Theme only gives it tokens),
// yet the component and layout-prop rules were more than half of the start
// sheet. A rule moves when none of its selectors can match with the classes
// the start scripts can make (same test as the trim, see trim-radix-css.mjs):
// the entry, the script it loads after the first paint, and their static
// imports. Everything else (tokens, the theme root, Tailwind's and our own
// rules) stays where it was. Moved rules keep their order and their at-rule
// context (@layer radix, @media, @supports); the start sheet declares the
// layers' order first, so a rule loaded later still sorts in its own layer
// below Tailwind's, and within the radix layer the moved rules only ever
// followed the tokens that stay. So the cascade, once both sheets are there,
// is the one sheet's.
import postcss from 'postcss';

import { canMatch, scriptWords } from './trim-radix-css.mjs';

export const ON_DEMAND_SHEET = 'src/ui/radix-components.css';

// Splits `css` into [start, moved]: the rules no selector of which can match
// with `startWords`, with their at-rule context, appended to `onDemandCss`.
export function splitCss(css, startWords, onDemandCss) {
  const root = postcss.parse(css);
  const out = postcss.parse(onDemandCss);
  const copies = new Map();
  // The copy in `out` of an at-rule of `root`, made (empty) when first needed.
  const copyOf = (node) => {
    if (node === root) return out;
    let copy = copies.get(node);
    if (!copy) {
      copy = node.clone({ nodes: [] });
      copyOf(node.parent).append(copy);
      copies.set(node, copy);
    }
    return copy;
  };
  const emptied = new Set();
  root.walkRules((rule) => {
    if (rule.parent?.type === 'atrule' && /keyframes$/i.test(rule.parent.name)) return;
    if (rule.selectors.some((s) => canMatch(s, startWords))) return;
    copyOf(rule.parent).append(rule.clone());
    emptied.add(rule.parent);
    rule.remove();
  });
  // At-rules left empty by the move go (an empty block that was there before stays:
  // a layer's block may be what places the layer).
  for (let at of emptied) {
    while (at !== root && at.nodes.length === 0) {
      const parent = at.parent;
      at.remove();
      at = parent;
    }
  }
  return [root.toString(), out.toString()];
}

// The start scripts: the entry chunks, the chunks they load themselves (the
// page's script after the first paint), and the static imports of those.
function startChunks(chunks) {
  const byName = new Map(chunks.map((c) => [c.fileName, c]));
  const entries = chunks.filter((c) => c.isEntry);
  const seen = new Set();
  const visit = (chunk) => {
    if (!chunk || seen.has(chunk)) return;
    seen.add(chunk);
    for (const name of chunk.imports) visit(byName.get(name));
  };
  for (const entry of entries) {
    visit(entry);
    for (const name of entry.dynamicImports) visit(byName.get(name));
  }
  return [...seen];
}

// The build step (after the trim): splits the start sheet into the on-demand one.
export function onDemandRadixCss() {
  return {
    name: 'vorel-on-demand-radix-css',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const files = Object.values(bundle);
      const chunks = files.filter((f) => f.type === 'chunk');
      const start = startChunks(chunks);
      const cssOf = (chunk) => [...(chunk.viteMetadata?.importedCss ?? [])];
      const holder = chunks.find((c) => c.moduleIds.some((id) => id.endsWith(ON_DEMAND_SHEET)));
      if (!holder) return; // nothing draws a Radix component on demand
      const onDemand = cssOf(holder);
      if (onDemand.length !== 1) this.error(`${ON_DEMAND_SHEET}: expected one style sheet for ${holder.fileName}, found ${onDemand.length}`);
      if (start.includes(holder)) this.error(`${ON_DEMAND_SHEET} is imported by a start script (${holder.fileName})`);
      const sheet = bundle[onDemand[0]];
      const text = (f) => (typeof f.source === 'string' ? f.source : Buffer.from(f.source).toString('utf8'));
      const words = scriptWords(start.map((c) => c.code));
      let moved = text(sheet);
      for (const name of new Set(start.flatMap(cssOf))) {
        const [kept, out] = splitCss(text(bundle[name]), words, moved);
        bundle[name].source = kept;
        moved = out;
      }
      sheet.source = moved;
    },
  };
}
