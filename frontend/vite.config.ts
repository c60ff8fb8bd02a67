import { readdirSync, readFileSync } from 'node:fs';

import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

import { onDemandRadixCss } from './scripts/on-demand-radix-css.mjs';
import { trimRadixCss } from './scripts/trim-radix-css.mjs';

// The page asks for its style sheet before its script: the first paint waits on
// the style sheet alone (the script runs after that paint, see src/boot.ts).
function styleSheetFirst(): Plugin {
  return {
    name: 'vorel-style-sheet-first',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const link = /[ \t]*<link rel="stylesheet"[^>]*>\n?/.exec(html);
        const script = /[ \t]*<script type="module"[^>]*><\/script>\n?/.exec(html);
        if (!link || !script || link.index < script.index) return html;
        return html.replace(link[0], '').replace(script[0], link[0] + script[0]);
      },
    },
  };
}

// The test files that replace a module with vi.mock.
const SOURCES = new URL('./src/', import.meta.url);
const MOCKING_TESTS = readdirSync(SOURCES, { recursive: true, encoding: 'utf8' })
  .filter((file) => /\.test\.tsx?$/.test(file) && readFileSync(new URL(file, SOURCES), 'utf8').includes('vi.mock('))
  .map((file) => `src/${file}`);

export default defineConfig({
  // The style sheet keeps only the Radix Themes rules the built scripts can reach,
  // and the start sheet only those the start scripts can reach (the rest load on demand).
  plugins: [tailwindcss(), trimRadixCss(), onDemandRadixCss(), styleSheetFirst()],
  // JSX goes through esbuild's automatic runtime; nothing here needs a React
  // transform plugin (no fast refresh in the embedded build).
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'react',
    // Characters past Latin-1 are written as escapes: one such character makes
    // the web view hold a whole script as 16-bit text, twice the memory of 8-bit.
    charset: 'ascii',
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every imported image (icons, the logo) becomes a data: URI inside the
    // script or style sheet, so the embedded asset table only ever holds the
    // page, its scripts and its style sheet.
    assetsInlineLimit: () => true,
    // The window supports module preloading natively; the polyfill would only
    // add code to the entry chunk.
    modulePreload: { polyfill: false },
    // The bundle is read from memory, not over a network: one large chunk is fine.
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      onwarn(warning, warn) {
        // Radix ships "use client" markers for server-rendering frameworks;
        // they mean nothing in a bundled client-only page.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE' && warning.message.includes('"use client"')) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // Test files share their workers' page and module cache: setting up a page for
    // each file took three quarters of the run. Files that replace a module with
    // vi.mock get a fresh one, since a module another file loaded first would
    // keep the real import.
    pool: 'threads',
    isolate: false,
    projects: [
      { extends: true, test: { name: 'shared', include: ['src/**/*.test.{ts,tsx}'], exclude: MOCKING_TESTS } },
      { extends: true, test: { name: 'isolated', include: MOCKING_TESTS, isolate: true, pool: 'forks' } },
    ],
  },
});
