import { describe, expect, test } from 'vitest';
import { makeStartPage } from './start-page';

describe('makeStartPage', () => {
  test('with the reference asset names it is the 507-byte start page', () => {
    const page = makeStartPage('/assets/index-AD8hYG28.js', '/assets/index-C8e-Mahm.css');
    expect(new TextEncoder().encode(page).length).toBe(507);
    expect(page.indexOf('<script type="module" crossorigin src="/assets/index-AD8hYG28.js"></script>')).toBeLessThan(
      page.indexOf('<link rel="stylesheet" crossorigin href="/assets/index-C8e-Mahm.css">'),
    );
  });
});
