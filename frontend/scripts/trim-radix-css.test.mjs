import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { canMatch, scriptWords, trimCss } from './trim-radix-css.mjs';

// Words as a built script would hold them: whole classes, prop prefixes, a
// template fragment, and lookalikes that are not Radix words.
const words = scriptWords([
  'const a="rt-TextFieldRoot",b={className:"rt-r-size"},c=`rt-variant-${v}`;',
  'const p="rt-r-m";/Start-Job/;const q="xrt-Table";',
]);

describe('trimming Radix Themes rules', () => {
  it('keeps a selector only when a script can produce every class it needs', () => {
    const cases = [
      ['.rt-TextFieldRoot', true],
      ['.rt-TextFieldInput', false],
      ['.rt-Table', false], // only "xrt-Table" is in the scripts
      ['.rt-Job', false], // "Start-Job" is no Radix word
      ['.rt-TextFieldRoot:where(.rt-r-size-2)', true],
      ['.xs\\:rt-r-size-3', true],
      ['.md\\:-rt-r-m-2', true],
      ['.rt-r-mx-2', false],
      ['.rt-TextFieldRoot:where(.rt-variant-soft)', true],
      ['.rt-TextFieldRoot:not(.rt-Button)', true],
      ['.rt-TextFieldRoot:is(.rt-Button, .rt-variant-soft)', true],
      ['.rt-TextFieldRoot:where(.rt-Button, .rt-Card)', false],
      ['.rt-TextFieldRoot:has(> .rt-Card)', false],
      ['.rt-TextFieldRoot > .rt-Card', false],
      ['[data-x=".rt-Card"] .rt-TextFieldRoot', true],
      ['.radix-themes .other', true],
      ['.dark, .dark-theme', true],
    ];
    for (const [sel, want] of cases) assert.equal(canMatch(sel, words), want, sel);
  });

  it('drops dead selectors and rules, empty blocks, and leaves the rest alone', () => {
    const css = '@layer a,radix;@layer radix{:root{--x:1}.rt-Card,.rt-TextFieldRoot{color:red}'
      + '@media (hover:hover){.rt-Card:hover{color:blue}}.rt-Card{color:green}}'
      + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}.own{color:#fff}';
    assert.equal(trimCss(css, words),
      '@layer a,radix;@layer radix{:root{--x:1}.rt-TextFieldRoot{color:red}}'
      + '@keyframes rt-fade{0%{opacity:0}to{opacity:1}}.own{color:#fff}');
  });

  it('keeps everything once a script builds "rt-" names from parts', () => {
    const all = scriptWords(['const k=`rt-${name}`;']);
    assert.ok(canMatch('.rt-Anything:where(.rt-r-size-9)', all));
  });
});
