import { describeError, translate } from '../i18n/current';

// The status line's record. `error` may hold any value, null and undefined included, so its absence is
// told by the key being missing, not by its value.
export interface StatusRecord {
  key: string;
  name?: string;
  error?: unknown;
}

export function makeStatusText(status: StatusRecord): string {
  return translate(status.key, {
    name: status.name ?? '',
    error: 'error' in status ? describeError(status.error) : '',
  });
}
