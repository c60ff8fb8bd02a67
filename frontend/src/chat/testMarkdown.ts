// Texts of markdown for the chat's tests.

/** `n` emphasis openers taken in turn from `marks`, each before a word, then their closers in reverse. */
export function nestedEmphasis(marks: string[], n: number): string {
  let open = '';
  let close = '';
  for (let i = 0; i < n; i++) {
    const mark = marks[i % marks.length];
    open += `${mark}a `;
    close = ` a${mark}${close}`;
  }
  return `${open}end${close}`;
}
