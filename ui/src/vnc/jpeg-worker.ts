// A dedicated worker that decodes the VNC view's JPEG pictures (see jpeg-pool.ts).
import decode, { init } from '@jsquash/jpeg/decode.js';
import { answerDecodeRequests } from './jpeg-pool';

const scope = self as unknown as Parameters<typeof answerDecodeRequests>[0];
// The decoder's WebAssembly is an asset of the page build, fetched and compiled once per worker.
const ready = typeof WebAssembly === 'object' ? init() : Promise.reject(new Error('no WebAssembly'));
answerDecodeRequests(scope, ready, (jpeg) => decode(jpeg));
