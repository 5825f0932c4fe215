import { describe, expect, test } from 'vitest';
import { setEffectiveLanguage } from '../i18n/current';
import {
  cleanLabelId,
  createDefaultProfile,
  makeNewShare,
  parseEvenSize,
  parseGatewayPort,
  parsePort,
} from './profile';

describe('parsePort', () => {
  test.each([
    ['22', 22],
    ['1', 1],
    ['65535', 65535],
    ['0', 3389],
    ['65536', 3389],
    ['-1', 3389],
    ['8.5', 3389],
    ['', 3389],
    ['abc', 3389],
    ['1e3', 1000],
  ])('%j gives %d when the previous port was 3389', (text, expected) => {
    expect(parsePort(text, 3389)).toBe(expected);
  });
});

describe('parseEvenSize', () => {
  test.each([
    ['1001', 1002],
    ['1003', 1004],
    ['640', 640],
    ['7680', 7680],
    ['639', 1000],
    ['641', 642],
    ['638', 1000],
    ['7681', 1000],
    ['7679', 7680],
    ['8.5', 1000],
    ['', 1000],
    ['x', 1000],
    ['Infinity', 1000],
    ['1001.2', 1002],
  ])('%j gives %d when the previous size was 1000', (text, expected) => {
    expect(parseEvenSize(text, 1000)).toBe(expected);
  });
});

test('the gateway port takes any number but an empty or zero entry', () => {
  expect([' ', '', '0', 'x', '70000', '8.5', '8443'].map(parseGatewayPort)).toEqual([443, 443, 443, 443, 70000, 8.5, 8443]);
});

describe('createDefaultProfile', () => {
  test('has the 34 fields in the profile file order', () => {
    expect(Object.keys(createDefaultProfile())).toEqual([
      'id', 'name', 'protocol', 'host', 'username', 'domain', 'rdpTcpPort', 'rdpUdpPort', 'vncPort', 'sshPort',
      'sshTerminal', 'x11Forwarding', 'x11Command', 'x11CloseXquartz', 'udpPreferred', 'clipboard', 'audio',
      'displayMode', 'width', 'height', 'resizeBehavior', 'colorDepth', 'sharedFolders', 'printer', 'smartcard',
      'video', 'autoReconnect', 'gatewayEnabled', 'gatewayHost', 'gatewayPort', 'gatewayUsername',
      'gatewayDomain', 'certificateMode', 'updatedAt',
    ]);
  });

  test('starts with the standard values', () => {
    const { id, name, updatedAt, ...rest } = createDefaultProfile();
    expect(rest).toEqual({
      protocol: 'rdp', host: '', username: '', domain: '', rdpTcpPort: 3389, rdpUdpPort: 3389, vncPort: 5900,
      sshPort: 22, sshTerminal: 'xterm-256color', x11Forwarding: false, x11Command: '', x11CloseXquartz: false,
      udpPreferred: true, clipboard: true, audio: false, displayMode: 'window', width: 1600, height: 1000,
      resizeBehavior: 'dynamic', colorDepth: 'auto', sharedFolders: [], printer: false, smartcard: false,
      video: false, autoReconnect: true, gatewayEnabled: false, gatewayHost: '', gatewayPort: 443,
      gatewayUsername: '', gatewayDomain: '', certificateMode: 'tofu',
    });
    expect([typeof id, typeof name, typeof updatedAt]).toEqual(['string', 'string', 'string']);
  });

  test('a fresh version-4 id each time, and the time in UTC with milliseconds', () => {
    const a = createDefaultProfile();
    const b = createDefaultProfile();
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(b.id).not.toBe(a.id);
    expect(a.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Math.abs(Date.parse(a.updatedAt as string) - Date.now())).toBeLessThan(5000);
  });

  test('is named in the current language', () => {
    setEffectiveLanguage('en');
    expect(createDefaultProfile().name).toBe('New connection');
    setEffectiveLanguage('de');
    expect(createDefaultProfile().name).not.toBe('New connection');
  });
});

describe('makeNewShare', () => {
  const docs = { name: 'Docs', path: '/home/u/Docs' };
  test.each([
    { case: 'last part of the path', folders: [], path: '/home/u/Projects', expected: { name: 'Projects', path: '/home/u/Projects' } },
    { case: 'trailing slash', folders: [], path: '/home/u/Projects/', expected: { name: 'Projects', path: '/home/u/Projects/' } },
    { case: 'the root folder', folders: [], path: '/', expected: { name: 'Share', path: '/' } },
    { case: 'same last part twice', folders: [docs], path: '/srv/Docs', expected: { name: 'Docs_', path: '/srv/Docs' } },
    {
      case: 'same last part three times',
      folders: [docs, { name: 'Docs_', path: '/srv/Docs' }],
      path: '/mnt/Docs',
      expected: { name: 'Docs__', path: '/mnt/Docs' },
    },
    { case: 'commas become blanks', folders: [], path: '/home/u/a,b,c', expected: { name: 'a b c', path: '/home/u/a,b,c' } },
    { case: 'only commas', folders: [], path: '/home/u/,,', expected: { name: 'Share', path: '/home/u/,,' } },
    { case: 'fallback taken already', folders: [{ name: 'Share', path: '/x' }], path: '/', expected: { name: 'Share_', path: '/' } },
  ])('$case', ({ folders, path, expected }) => {
    expect(makeNewShare(folders, path, 'Share')).toEqual({ twice: false, share: expected });
  });

  test('the same folder twice is refused', () => {
    expect(makeNewShare([docs], '/home/u/Docs', 'Share')).toEqual({ twice: true });
  });
});

test.each([
  ['7d0c2a4e-1f3b-4c5d-8e9f-0a1b2c3d4e5f', '7d0c2a4e-1f3b-4c5d-8e9f-0a1b2c3d4e5f'],
  ['a b/c?d', 'a-b-c-d'],
  ['Ünï_cøde', '-n-_c-de'],
  ['x.y:z', 'x-y-z'],
])('label id of %j is %j', (id, expected) => {
  expect(cleanLabelId(id)).toBe(expected);
});
