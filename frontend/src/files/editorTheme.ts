import { HighlightStyle } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

// The editor's dark theme. Colours come from the style sheet's tokens; the
// syntax colours are the editor's own palette.

export const syntaxPalette = {
  keyword: '#c678dd',
  string: '#98c379',
  number: '#d19a66',
  fn: '#61afef',
  type: '#e5c07b',
  property: '#e06c75',
  operator: '#56b6c2',
  meta: '#abb2bf',
} as const;

const p = syntaxPalette;

export const editorHighlightStyle = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword, t.definitionKeyword, t.modifier], color: p.keyword },
  { tag: [t.string, t.special(t.string), t.inserted], color: p.string },
  { tag: t.regexp, color: p.operator },
  { tag: [t.number, t.bool, t.null, t.atom, t.constant(t.name), t.standard(t.name)], color: p.number },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: 'var(--ink-muted)', fontStyle: 'italic' },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.definition(t.function(t.variableName))], color: p.fn },
  { tag: [t.typeName, t.className, t.namespace, t.tagName, t.annotation], color: p.type },
  {
    tag: [t.propertyName, t.attributeName, t.labelName, t.definition(t.propertyName), t.special(t.variableName)],
    color: p.property,
  },
  { tag: [t.operator, t.escape, t.link, t.url], color: p.operator },
  { tag: [t.variableName, t.name, t.punctuation, t.separator, t.bracket, t.meta], color: p.meta },
  { tag: [t.heading, t.heading1, t.heading2, t.heading3], color: p.property, fontWeight: 'bold' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strong, fontWeight: 'bold' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: t.deleted, color: p.property },
  { tag: t.invalid, color: 'var(--negative)' },
]);

export const editorTheme = EditorView.theme(
  {
    '&': {
      height: '100%',
      color: 'var(--ink-soft)',
      backgroundColor: 'var(--surface-950)',
      fontSize: 'var(--text-code)',
    },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': {
      overflow: 'auto',
      overscrollBehavior: 'none',
      fontFamily: 'var(--font-mono)',
      lineHeight: 'var(--text-code-line)',
    },
    '.cm-content': {
      caretColor: 'var(--accent)',
      paddingBottom: 'calc(5rem + env(safe-area-inset-bottom))',
    },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)' },
    '.cm-gutters': { backgroundColor: 'var(--surface-950)', color: 'var(--ink-muted)', border: 'none' },
    '.cm-activeLine': { backgroundColor: 'var(--wash)' },
    '.cm-activeLineGutter': { backgroundColor: 'var(--wash)', color: 'var(--ink-soft)' },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
      { backgroundColor: 'var(--accent-wash)' },
    '&.cm-focused .cm-matchingBracket, .cm-matchingBracket': {
      backgroundColor: 'transparent',
      textDecoration: 'underline',
      textDecorationColor: 'var(--accent)',
      textUnderlineOffset: '3px',
    },
    '&.cm-focused .cm-nonmatchingBracket, .cm-nonmatchingBracket': { color: 'var(--negative)', backgroundColor: 'transparent' },
    '.cm-searchMatch': { backgroundColor: 'var(--accent-wash)', outline: '1px solid var(--accent-wash)' },
    '.cm-searchMatch.cm-searchMatch-selected': { outline: '1px solid var(--accent)' },
    '.cm-selectionMatch': { backgroundColor: 'var(--wash)' },
    '.cm-foldPlaceholder': { backgroundColor: 'var(--wash)', border: 'none', color: 'var(--ink-muted)' },
    '.cm-panels': { backgroundColor: 'var(--surface-800)', color: 'var(--ink-soft)' },
    '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--hairline)' },
    '.cm-panel input, .cm-panel button, .cm-panel label': { fontSize: 'var(--text-body)' },
    '.cm-panel .cm-textfield': {
      backgroundColor: 'var(--surface-700)',
      color: 'var(--ink-strong)',
      border: '1px solid var(--hairline)',
      borderRadius: 'var(--radius-ui)',
    },
    '.cm-panel .cm-button': {
      background: 'transparent',
      backgroundImage: 'none',
      color: 'var(--ink-soft)',
      border: '1px solid var(--hairline)',
      borderRadius: 'var(--radius-ui)',
    },
  },
  { dark: true },
);
