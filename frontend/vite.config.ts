import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

import { trimRadixCss } from './scripts/trim-radix-css.mjs';

export default defineConfig({
  // The style sheet keeps only the Radix Themes rules the built scripts can reach.
  plugins: [tailwindcss(), trimRadixCss()],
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
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
