// @vitest-environment node
/// <reference types="node" />
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { nativeCommandNames } from './commands';

// The headless host runs the native command layer itself; the page's map must name exactly its table.
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build');
const host = path.join(buildDir, 'bin', 'velmora-headless');

function runHost(lines: object[]): Record<string, unknown>[] {
  const home = mkdtempSync(path.join(tmpdir(), 'velmora-commands-'));
  const run = spawnSync(host, [], {
    input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
    env: { ...process.env, HOME: home },
    encoding: 'utf8',
    timeout: 20_000,
  });
  rmSync(home, { recursive: true, force: true });
  expect(run.error).toBeUndefined();
  return run.stdout
    .split('\n')
    .filter((l) => l.startsWith('{'))
    .map((l) => JSON.parse(l) as Record<string, unknown>);
}

describe('the native command map', () => {
  test('names exactly the commands of the native table, each of which the host dispatches', () => {
    expect(existsSync(host), `${host} is built by the native build`).toBe(true);
    const names = [...nativeCommandNames].sort();
    const replies = runHost([
      { listCommands: true },
      // Arguments left out: a known command answers with its own argument error or its value, never
      // with the shell's not-found text.
      ...names.map((cmd, i) => ({ id: i, cmd, window: 'main', args: {} })),
    ]);
    const listed = replies.find((r) => Array.isArray(r.commands))?.commands as string[] | undefined;
    expect([...(listed ?? [])].sort()).toEqual(names);
    for (const [i, cmd] of names.entries()) {
      const reply = replies.find((r) => r.id === i);
      expect(reply, cmd).toBeDefined();
      expect(reply?.error, cmd).not.toBe(`command ${cmd} not found`);
    }
  });
});
