import { defineConfig } from 'vite';

// The entry script paints the launch screen; the workspace is a script of its
// own it imports after that. One stylesheet; fonts, pictures and the drone
// stay files.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => (info.names?.[0]?.endsWith('.css') ? 'assets/index.css' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
  test: {
    // Starting jsdom is most of a test file's time: files that need a DOM
    // ask for it in their first line.
    environment: 'node',
    // A bound on a test is a hang guard, not a speed check: a busy machine
    // must not fail a test that mounts the whole page.
    testTimeout: 30_000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
} as never);
