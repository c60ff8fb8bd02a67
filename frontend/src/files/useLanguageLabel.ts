import { useEffect, useState } from 'react';

// The language name of a file, from the language tables loaded on demand ('' until then).
export function useLanguageLabel(name: string): string {
  const [label, setLabel] = useState('');
  useEffect(() => {
    let live = true;
    void import('./languages').then((m) => {
      if (live) setLabel(m.languageLabel(name));
    });
    return () => {
      live = false;
    };
  }, [name]);
  return label;
}
