import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { canMatch, scriptWords, trimCss } from './trim-radix-css.mjs';

// Words as a built script would hold them: whole classes, prop prefixes, a
// template fragment, lookalikes that are not Radix words, and responsive values.
const words = scriptWords([
  'const a="rt-TextFieldRoot",b={className:"rt-r-size"},c=`rt-variant-${v}`;',
  'const p="rt-r-m";/Start-Job/;const q="xrt-Table";',
  'f({size:{initial:"1",xs:"3"},m:{"md":"-2"}});',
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

  it('keeps a breakpoint\'s classes only when a script has an object keyed by that breakpoint', () => {
    const plain = scriptWords([
      'const a="rt-r-size",b=["initial","xs","sm","md","lg","xl"];',
      'const c="md:flex sm:hidden",d=x?lg:xl,e={label:"lg"};',
    ]);
    const cases = [
      ['.rt-r-size-2', plain, true],
      ['.xs\\:rt-r-size-3', plain, false],
      ['.md\\:rt-r-size-2', plain, false],
      ['.lg\\:rt-r-size-2', plain, false],
      ['.own.md\\:flex', plain, true],
      ['.lg\\:rt-r-size-2', scriptWords(['const a="rt-r-size";g({ lg : "2" });']), true],
      ['.xl\\:rt-r-size-2', scriptWords(['const a="rt-r-size";g({\'xl\':"2"});']), true],
      ['.sm\\:rt-r-size-2', words, false],
      // A literal value makes only the class it ends; a value the script computes may make any.
      ['.md\\:rt-r-size-2', scriptWords(['const a="rt-r-size";m={ts:"typescript",md:"markdown"};']), false],
      ['.md\\:rt-r-size-2', scriptWords(['const a="rt-r-size";g({md:"3"});']), false],
      ['.md\\:rt-r-size-3', scriptWords(['const a="rt-r-size";g({md:"3"});']), true],
      ['.md\\:rt-r-size-2', scriptWords(['const a="rt-r-size";g({initial:"1",md:v});']), true],
      // An arbitrary value travels in a variable beside the bare prefix class.
      ['.md\\:rt-r-w', scriptWords(['const a="rt-r-w";g({md:"100px"});']), true],
      ['.md\\:rt-r-w', scriptWords(['const a="rt-r-w";']), false],
    ];
    for (const [sel, from, want] of cases) assert.equal(canMatch(sel, from), want, sel);
  });

  it('drops a colour name\'s mapping when the sheet lacks its palette, and keeps every other variable rule', () => {
    const css = ':root{--orange-1:#fff;--orange-2:#eee}'
      + '[data-accent-color=orange]{--accent-1:var(--orange-1);--accent-2:var(--orange-2)}'
      + '[data-accent-color=crimson]{--accent-1:var(--crimson-1);--accent-2:var(--crimson-2)}'
      + '[data-accent-color=mixed]{--accent-1:var(--crimson-1);--accent-2:var(--orange-2)}'
      + '.x{--y:var(--nowhere, red)}.z{color:var(--nowhere)}';
    assert.equal(trimCss(css, words),
      ':root{--orange-1:#fff;--orange-2:#eee}'
      + '[data-accent-color=orange]{--accent-1:var(--orange-1);--accent-2:var(--orange-2)}'
      + '[data-accent-color=mixed]{--accent-1:var(--crimson-1);--accent-2:var(--orange-2)}'
      + '.x{--y:var(--nowhere, red)}.z{color:var(--nowhere)}');
  });

  it('keeps everything once a script builds "rt-" names from parts', () => {
    const all = scriptWords(['const k=`rt-${name}`;']);
    assert.ok(canMatch('.rt-Anything:where(.rt-r-size-9)', all));
  });
});
