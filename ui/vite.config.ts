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
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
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
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
  },
});
