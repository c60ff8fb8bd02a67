import { LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { languages } from '@codemirror/language-data';

// Syntax modes by file name. The registry holds only the descriptions; each
// language's module is a separate script, fetched the first time a file needs
// it and reused afterwards.

export interface ResolvedLanguage {
  label: string;
  support?: LanguageSupport;
}

export const plainTextLanguage: ResolvedLanguage = { label: 'Plain text' };

/** A whole-name pattern first, else the text after the last "." exactly (letter case counts). */
function describe(name: string): LanguageDescription | null {
  return LanguageDescription.matchFilename(languages, name);
}

/** The language name for the editor's bar; loads nothing. */
export function languageLabel(name: string): string {
  return describe(name)?.name ?? plainTextLanguage.label;
}

/** The language of a file with its loaded support; plain text when none matches or loading fails. */
export async function resolveLanguage(name: string): Promise<ResolvedLanguage> {
  const description = describe(name);
  if (!description) return plainTextLanguage;
  try {
    return { label: description.name, support: await description.load() };
  } catch {
    return plainTextLanguage;
  }
}
