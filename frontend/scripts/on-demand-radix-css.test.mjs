import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { splitCss } from './on-demand-radix-css.mjs';
import { scriptWords } from './trim-radix-css.mjs';

describe('moving the Radix rules the start scripts cannot reach', () => {
  const css = '@layer theme,radix,utilities;'
    + '@layer radix{:root{--x:1}.rt-Card{color:red}.rt-Text,.own{color:blue}'
    + '@media (hover:hover){.rt-Card:hover{color:green}}.radix-themes{--y:2}.rt-r-size-1{width:1px}'
    + '@supports (color:red){@media (min-width:1px){.rt-Card{margin:0}}.dark{--z:3}}}'
    + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}@layer utilities{.flex{display:flex}}';

  it('moves them with their layer and conditions, in order, and keeps the rest in place', () => {
    const [start, later] = splitCss(css, scriptWords(['const a="rt-Text";']), '@layer radix;');
    assert.equal(start, '@layer theme,radix,utilities;'
      + '@layer radix{:root{--x:1}.rt-Text,.own{color:blue}.radix-themes{--y:2}'
      + '@supports (color:red){.dark{--z:3}}}'
      + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}@layer utilities{.flex{display:flex}}');
    assert.equal(later, '@layer radix;'
      + '@layer radix{.rt-Card{color:red}@media (hover:hover){.rt-Card:hover{color:green}}.rt-r-size-1{width:1px}'
      + '@supports (color:red){@media (min-width:1px){.rt-Card{margin:0}}}}');
  });

  it('moves nothing the start scripts can make', () => {
    const words = scriptWords(['const a="rt-Card",b="rt-Text",c={className:"rt-r-size"};']);
    assert.deepEqual(splitCss(css, words, ''), [css, '']);
  });
});
