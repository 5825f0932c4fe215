import { defineConfig } from 'vitest/config';
import solid from 'vite-plugin-solid';
import { startPagePlugin } from './build/start-page-plugin';
import { readShippedVersions } from './build/versions';

export default defineConfig({
  plugins: [solid(), startPagePlugin()],
  define: {
    __VELMORA_VERSIONS__: JSON.stringify(readShippedVersions(new URL('./package-lock.json', import.meta.url))),
  },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    // Everything is inlined into the page's files but the JPEG decoder's WebAssembly, which its worker
    // fetches and compiles as it is.
    assetsInlineLimit: (file) => !file.endsWith('.wasm'),
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  // The VNC view's JPEG decoding worker: a module script of its own beside the page's.
  worker: {
    format: 'es',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
  },
});
