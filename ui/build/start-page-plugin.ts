import type { Plugin } from 'vite';
import type { OutputAsset, OutputChunk } from 'rollup';
import { makeStartPage } from './start-page';

const assetName = /^assets\/index-[A-Za-z0-9_-]{8}\.(css|js)$/;
// Files that a script loads itself (a worker's script, its WebAssembly), embedded beside the three.
const loadedAssetName = /^assets\/index-[A-Za-z0-9_-]{8}\.(js|wasm)$/;

const text = (f: OutputAsset | OutputChunk) =>
  f.type === 'chunk' ? f.code : typeof f.source === 'string' ? f.source : new TextDecoder().decode(f.source);

// The shell embeds the start page, its script and its style sheet, and the files those scripts load by name;
// anything else the bundler emits would be silently lost, so the build fails instead.
export function startPagePlugin(): Plugin {
  return {
    name: 'velmora-start-page',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const files = Object.values(bundle);
      const scripts = files.filter((f): f is OutputChunk => f.type === 'chunk');
      const sheets = files.filter((f): f is OutputAsset => f.type === 'asset' && f.fileName.endsWith('.css'));
      const page = files.find((f): f is OutputAsset => f.type === 'asset' && f.fileName === 'index.html');
      const loaded = files.filter((f): f is OutputAsset => f.type === 'asset' && loadedAssetName.test(f.fileName));
      const others = files.filter((f) => !scripts.includes(f as OutputChunk) && !sheets.includes(f as OutputAsset) && f !== page && !loaded.includes(f as OutputAsset));
      if (scripts.length !== 1 || sheets.length !== 1 || !page || others.length > 0) {
        this.error(`expected index.html, one script and one style sheet, got: ${files.map((f) => f.fileName).join(', ')}`);
      }
      for (const f of [scripts[0], sheets[0]]) {
        if (!assetName.test(f.fileName)) this.error(`unexpected asset name ${f.fileName}`);
      }
      const loaders = [scripts[0], ...loaded.filter((f) => f.fileName.endsWith('.js'))].map(text);
      for (const f of loaded) {
        const name = f.fileName.slice('assets/'.length);
        if (!loaders.some((code) => code.includes(name))) this.error(`no script loads ${f.fileName}`);
      }
      page.source = makeStartPage(`/${scripts[0].fileName}`, `/${sheets[0].fileName}`);
    },
  };
}
