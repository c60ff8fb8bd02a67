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

const VAR_REF = /var\(\s*(--[A-Za-z0-9_-]+)/g;
const SCRIPT_VAR = /--[A-Za-z0-9_-]+/g;

// The copy in `out` of `node`'s at-rule context, made (empty) when first needed.
function copier(root, out) {
  const copies = new Map();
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
  return copyOf;
}

const inKeyframes = (rule) => rule.parent?.type === 'atrule' && /keyframes$/i.test(rule.parent.name);
const inLayer = (node, name) => {
  for (let p = node.parent; p; p = p.parent) if (p.type === 'atrule' && p.name === 'layer' && p.params === name) return true;
  return false;
};

// Removes the at-rules the move left empty (an empty block that was there
// before stays: a layer's block may be what places the layer).
function dropEmptied(root, emptied) {
  for (let node of emptied) {
    while (node !== root && node.parent && node.nodes.length === 0) {
      const parent = node.parent;
      node.remove();
      node = parent;
    }
  }
}

// Splits `css` into [start, moved]: the rules no selector of which can match
// with `startWords`, with their at-rule context, appended to `onDemandCss`;
// before them, the Radix theme variables that nothing left in the start sheet
// and no script names (`scriptVars`, every "--name" the scripts hold) reads.
export function splitCss(css, startWords, onDemandCss, scriptVars = new Set()) {
  const root = postcss.parse(css);
  const out = postcss.parse(onDemandCss);
  const tokens = postcss.root();
  const rules = postcss.root();
  const copyRule = copier(root, rules);
  const emptied = new Set();
  root.walkRules((rule) => {
    if (inKeyframes(rule)) return;
    if (rule.selectors.some((s) => canMatch(s, startWords))) return;
    copyRule(rule.parent).append(rule.clone());
    emptied.add(rule.parent);
    rule.remove();
  });
  // The variables the start still reads: what its other declarations and the
  // scripts name, and what those variables' values name in turn.
  const read = new Set(scriptVars);
  const declared = new Map();
  root.walkDecls((decl) => {
    if (decl.prop.startsWith('--')) {
      if (!declared.has(decl.prop)) declared.set(decl.prop, []);
      declared.get(decl.prop).push(decl);
    } else {
      for (const m of decl.value.matchAll(VAR_REF)) read.add(m[1]);
    }
  });
  for (let grew = true; grew;) {
    grew = false;
    for (const name of [...read]) {
      for (const decl of declared.get(name) ?? []) {
        for (const m of decl.value.matchAll(VAR_REF)) if (!read.has(m[1])) { read.add(m[1]); grew = true; }
      }
    }
  }
  // A variable moves whole (every declaration, in order) and only when all of
  // them sit in the radix layer, so which one wins never changes.
  const copyToken = copier(root, tokens);
  const tokenRules = new Map();
  for (const [name, decls] of declared) {
    if (read.has(name) || !decls.every((d) => d.parent.type === 'rule' && !inKeyframes(d.parent) && inLayer(d.parent, 'radix'))) continue;
    for (const decl of decls) decl.moving = true;
  }
  root.walkRules((rule) => {
    const moving = (rule.nodes ?? []).filter((d) => d.moving);
    if (moving.length === 0) return;
    let copy = tokenRules.get(rule);
    if (!copy) {
      copy = rule.clone({ nodes: [] });
      copyToken(rule.parent).append(copy);
      tokenRules.set(rule, copy);
    }
    for (const decl of moving) { delete decl.moving; copy.append(decl.clone()); decl.remove(); }
    if (rule.nodes.length === 0) { emptied.add(rule.parent); rule.remove(); }
  });
  dropEmptied(root, emptied);
  out.append(tokens.nodes);
  out.append(rules.nodes);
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
      const vars = new Set(chunks.flatMap((c) => c.code.match(SCRIPT_VAR) ?? []));
      let moved = text(sheet);
      for (const name of new Set(start.flatMap(cssOf))) {
        const [kept, out] = splitCss(text(bundle[name]), words, moved, vars);
        bundle[name].source = kept;
        moved = out;
      }
      sheet.source = moved;
    },
  };
}
