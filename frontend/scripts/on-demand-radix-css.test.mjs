import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { splitCss } from './on-demand-radix-css.mjs';
import { scriptWords } from './trim-radix-css.mjs';

describe('moving what the start cannot reach into the on-demand sheet', () => {
  const css = '@layer theme,radix,utilities;'
    + '@layer radix{:root{--v:0;--x:var(--v);--w:1}.rt-Card{color:var(--w)}.rt-Text,.own{color:var(--x)}'
    + '@media (hover:hover){.rt-Card:hover{color:green}}.radix-themes{--y:2;--q:3}.rt-r-size-1{width:1px}'
    + '@supports (color:red){@media (min-width:1px){.rt-Card{margin:0}}.dark{--z:3}.light{--y:4}}}'
    + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}@layer utilities{.flex{display:flex;--q:5}}';

  it('moves the rules with their layer and conditions, in order, after the variables only they read', () => {
    const [start, later] = splitCss(css, scriptWords(['const a="rt-Text";']), '@layer radix;');
    assert.equal(start, '@layer theme,radix,utilities;'
      + '@layer radix{:root{--v:0;--x:var(--v)}.rt-Text,.own{color:var(--x)}.radix-themes{--q:3}}'
      + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}@layer utilities{.flex{display:flex;--q:5}}');
    assert.equal(later, '@layer radix;'
      + '@layer radix{:root{--w:1}.radix-themes{--y:2}@supports (color:red){.dark{--z:3}.light{--y:4}}}'
      + '@layer radix{.rt-Card{color:var(--w)}@media (hover:hover){.rt-Card:hover{color:green}}.rt-r-size-1{width:1px}'
      + '@supports (color:red){@media (min-width:1px){.rt-Card{margin:0}}}}');
  });

  it('keeps every variable a script names, and the rules the start scripts can make', () => {
    const words = scriptWords(['const a="rt-Card",b="rt-Text",c={className:"rt-r-size"};']);
    assert.deepEqual(splitCss(css, words, '', new Set(['--y', '--z'])), [css, '']);
  });
});
