// Keeps only the Radix Themes style rules the built scripts can reach, and the
// colour mappings whose palettes the sheet holds.
//
// Radix Themes ships one style sheet for every component and every value of
// every layout property; the page uses a fraction of them. Every Radix class
// name starts with "rt-" and reaches the page only through the scripts, either
// whole ("rt-TextFieldRoot") or as a prefix the script completes with a prop
// value ("rt-r-size" + "-2", "rt-variant" + "-soft", a breakpoint before it as
// in "md:rt-r-size-2", a "-" before it for a negative margin). So a class is
// reachable when some "rt-" word in a script equals it or is a prefix of it at
// a "-" boundary. A breakpoint before a class comes only from a responsive prop
// value, an object keyed by breakpoint names ({ initial: "1", md: "2" }), so
// such a class also needs a script holding an object key of that name whose
// value could have made it: a literal value must be the class's last part
// ("2" for "md:rt-r-size-2", "-2" for "md:-rt-r-m-2") unless the class is a
// bare prop prefix (arbitrary values reach the page as a variable beside
// "md:rt-r-w"), and any other value may make any class. So a map of file
// extensions ({ md: "markdown" }) keeps nothing. A selector that needs an unreachable class can never match
// and is dropped, and a rule left without selectors goes with it. Classes under
// :not() never make a selector unmatchable, and a :is()/:where()/:has() list
// needs only one alternative that can match. Everything that is not an "rt-"
// class (the theme tokens, attribute selectors, our own and Tailwind's rules)
// is kept as it is.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import postcss from 'postcss';

const WORD = /(?<![A-Za-z0-9_$-])-?rt-[A-Za-z0-9_-]*/g;
const BREAKPOINT = /^(?:initial|xs|sm|md|lg|xl):/;
// An object key that is a breakpoint name, as minified code writes one ({md:"2"}, {"md":"2"}),
// with its value when that is a literal string or number.
const BREAKPOINT_KEY = /[{,]\s*(["']?)(initial|xs|sm|md|lg|xl)\1\s*:\s*(?:(["'])([^"'\\\n]*)\3(?=\s*[,}])|(-?\d+(?:\.\d+)?)(?=\s*[,}]))?/g;

// Every "rt-" word the scripts hold (string fragments included); for each
// breakpoint name some script uses as an object key, "md:" plus the literal
// value ("md:2"), or "md:" alone when the value is not a literal.
export function scriptWords(scripts) {
  const words = new Set();
  for (const code of scripts) {
    for (const m of code.matchAll(WORD)) words.add(m[0].replace(/^-/, ''));
    for (const m of code.matchAll(BREAKPOINT_KEY)) words.add(`${m[2]}:${m[4] ?? m[5] ?? ''}`);
  }
  return words;
}

// Whether some object keyed by this breakpoint could have made the class `base`
// (without its breakpoint and sign).
function breakpointReaches(breakpoint, base, words) {
  if (words.has(breakpoint)) return true;
  const keyed = [...words].some((word) => word.startsWith(breakpoint));
  if (!keyed) return false;
  if (words.has(base)) return true;
  for (const word of words) {
    if (!word.startsWith(breakpoint)) continue;
    const value = word.slice(breakpoint.length).replace(/^-/, '');
    if (value && base.endsWith(`-${value}`)) return true;
  }
  return false;
}

export function reachableClass(name, words) {
  const breakpoint = BREAKPOINT.exec(name)?.[0];
  const base = name.replace(BREAKPOINT, '').replace(/^-/, '');
  if (!base.startsWith('rt-')) return true;
  if (words.has('rt-')) return true;
  if (breakpoint && !breakpointReaches(breakpoint, base, words)) return false;
  if (words.has(base)) return true;
  for (let i = base.indexOf('-', 3); i !== -1; i = base.indexOf('-', i + 1)) {
    if (words.has(base.slice(0, i)) || words.has(base.slice(0, i + 1))) return true;
  }
  return words.has('rt-');
}

function closing(sel, open) {
  let depth = 0;
  let quote = null;
  for (let i = open; i < sel.length; i++) {
    const c = sel[i];
    if (c === '\\') { i++; continue; }
    if (quote) { if (c === quote) quote = null; continue; }
    if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') { if (--depth === 0) return i; }
  }
  return sel.length;
}

function splitTopLevel(list) {
  const parts = [];
  let depth = 0, quote = null, start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '\\') { i++; continue; }
    if (quote) { if (c === quote) quote = null; continue; }
    if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) { parts.push(list.slice(start, i)); start = i + 1; }
  }
  parts.push(list.slice(start));
  return parts;
}

const IDENT = /^(?:[A-Za-z0-9_-]|\\.)+/;
const unescape = (s) => s.replace(/\\(.)/g, '$1');
const ANY_OF = new Set(['is', 'where', 'has', 'matches', 'any', '-webkit-any']);

// False when the selector needs a class no script can put on an element.
export function canMatch(selector, words) {
  const sel = selector;
  for (let i = 0; i < sel.length;) {
    const c = sel[i];
    if (c === '\\') { i += 2; continue; }
    if (c === '[') { i = closing(sel, i) + 1; continue; }
    if (c === '.') {
      const m = IDENT.exec(sel.slice(i + 1));
      if (!m) { i++; continue; }
      if (!reachableClass(unescape(m[0]), words)) return false;
      i += 1 + m[0].length;
      continue;
    }
    if (c === ':') {
      let j = i + 1;
      if (sel[j] === ':') j++;
      const m = IDENT.exec(sel.slice(j));
      const name = m ? m[0].toLowerCase() : '';
      j += name.length;
      if (sel[j] === '(') {
        const end = closing(sel, j);
        const inner = sel.slice(j + 1, end);
        if (ANY_OF.has(name) && !splitTopLevel(inner).some((alt) => canMatch(alt, words))) return false;
        i = end + 1;
      } else {
        i = j;
      }
      continue;
    }
    i++;
  }
  return true;
}

const PRUNABLE_AT = new Set(['media', 'supports', 'container', 'layer']);

// Trims one style sheet against the scripts' words; answers the new text.
export function trimCss(css, words) {
  const root = postcss.parse(css);
  root.walkRules((rule) => {
    if (rule.parent?.type === 'atrule' && /keyframes$/i.test(rule.parent.name)) return;
    const kept = rule.selectors.filter((s) => canMatch(s, words));
    if (kept.length === 0) rule.remove();
    else if (kept.length < rule.selectors.length) rule.selectors = kept;
  });
  // Radix maps every accent and gray colour name onto its palette's variables
  // ([data-accent-color=crimson]{--accent-1:var(--crimson-1);...}); the sheet
  // brings only the palettes the page uses, and a rule for any other name could
  // only point variables at nothing. Such a rule (every declaration a variable
  // set to one variable the sheet never defines) goes.
  const defined = new Set();
  root.walkDecls((decl) => {
    if (decl.prop.startsWith('--')) defined.add(decl.prop);
  });
  const ONLY_VAR = /^var\(\s*(--[A-Za-z0-9_-]+)\s*\)$/;
  root.walkRules((rule) => {
    const decls = rule.nodes ?? [];
    if (decls.length === 0 || !decls.every((d) => d.type === 'decl' && d.prop.startsWith('--'))) return;
    const undefinedTarget = (d) => {
      const m = ONLY_VAR.exec(d.value.trim());
      return m !== null && !defined.has(m[1]);
    };
    if (decls.every(undefinedTarget)) rule.remove();
  });
  // Blocks left empty go too (a layer's order is set by its statement, which has no block).
  let removed;
  do {
    removed = false;
    root.walkAtRules((at) => {
      if (PRUNABLE_AT.has(at.name) && at.nodes && at.nodes.length === 0) { at.remove(); removed = true; }
    });
  } while (removed);
  return root.toString();
}

// The build step: trims every emitted style sheet against every emitted script
// (lazy chunks included). With VOREL_UNTRIMMED_CSS_DIR set, the untrimmed sheets
// are written there too, for the end-to-end check that the trim changes nothing.
export function trimRadixCss() {
  return {
    name: 'vorel-trim-radix-css',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const files = Object.values(bundle);
      const words = scriptWords(files.filter((f) => f.type === 'chunk').map((f) => f.code));
      const keepDir = process.env.VOREL_UNTRIMMED_CSS_DIR;
      if (keepDir) {
        rmSync(keepDir, { recursive: true, force: true });
        mkdirSync(keepDir, { recursive: true });
      }
      for (const f of files) {
        if (f.type !== 'asset' || !f.fileName.endsWith('.css')) continue;
        const css = typeof f.source === 'string' ? f.source : Buffer.from(f.source).toString('utf8');
        if (keepDir) writeFileSync(path.join(keepDir, path.basename(f.fileName)), css);
        f.source = trimCss(css, words);
      }
    },
  };
}
