import { describe, expect, it } from 'vitest';

// The build moves the Radix Themes component rules out of the start style sheet
// into ui/radix-components.css, which loads with the modules that import it: a
// module drawing a Radix component without that import could draw it unstyled.
const sources = import.meta.glob<string>(
  ['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx'],
  { query: '?raw', import: 'default', eager: true },
);

describe('Radix component styles', () => {
  it('load with every module that draws a Radix component', () => {
    const missing: string[] = [];
    let drawing = 0;
    for (const [file, text] of Object.entries(sources)) {
      const named = [...text.matchAll(/\b(?:import|export)\s*(type\s+)?\{([^}]*)\}\s*from\s*'@radix-ui\/themes'/g)]
        .filter((m) => !m[1])
        .flatMap((m) => m[2].split(',').map((n) => n.trim()).filter((n) => n && !n.startsWith('type ')));
      const components = named.filter((n) => n !== 'Theme');
      if (components.length === 0) continue;
      drawing++;
      if (!/^import '(?:\.\/|\.\.\/ui\/)radix-components\.css';$/m.test(text)) missing.push(`${file}: ${components.join(', ')}`);
    }
    expect(drawing).toBeGreaterThan(5);
    expect(missing).toEqual([]);
  });

  it('stay out of the start: only the Theme comes from Radix in main.tsx', () => {
    const main = sources['../main.tsx'];
    expect(main).toMatch(/import \{ Theme \} from '@radix-ui\/themes';/);
    expect(main).not.toContain('radix-components.css');
  });
});
