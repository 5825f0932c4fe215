// What the terminal sends to the remote side, on its way to write_ssh_session: text goes as strings in
// pieces of bounded size, xterm.js's binary input as byte values, all of it in the order it was given.

// The most UTF-16 code units in one write: a paste of many megabytes becomes many requests of moderate
// size, so that neither side has to hold one huge request and its parsed form at once.
export const kPieceUnits = 1 << 16;

// Writes on their way at once. A few overlap the native side's write with the next request's transport;
// more would only queue up there, where a Disconnect could not take them back.
export const kPiecesInFlight = 4;

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

// The end of the piece of `text` that starts at `start`: at most `most` code units on, moved back by one
// where it would part a surrogate pair, so that each piece encodes to the same bytes the whole text has.
export function pieceEnd(text: string, start: number, most: number = kPieceUnits): number {
  const end = Math.min(text.length, start + most);
  if (end < text.length && end - start > 1 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) {
    return end - 1;
  }
  return end;
}

// `text` with each lone surrogate (half of a pair without its other half, as a program that cuts text by
// code units can leave in a paste) replaced by U+FFFD, which is what UTF-8 can carry of it. The request is
// JSON text, and the native side refuses a string that holds one: the whole piece would be lost.
export function wellFormed(text: string): string {
  return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

export type InputData = string | number[];

export interface InputQueue {
  // Text as the terminal gives it (typed keys, a paste, the terminal's replies).
  text(text: string): void;
  // xterm.js's binary input: byte values 0 to 255.
  bytes(bytes: number[]): void;
  // Gives up what is not yet sent, and everything given later: the session is going away.
  drop(): void;
}

interface Pending {
  data: InputData;
  at: number; // for text: where the next piece starts
}

// Sends the input through `send` in order, with at most `inFlight` sends unanswered. A send's failure is
// not the queue's business; the next piece goes all the same.
export function makeInputQueue(send: (data: InputData) => Promise<unknown>, inFlight: number = kPiecesInFlight): InputQueue {
  // A large paste stays one string here and is cut into pieces only as they go, so the queue costs no
  // more than the text itself.
  let pending: Pending[] = [];
  let first = 0;
  let flying = 0;
  let dropped = false;

  const next = (): InputData | undefined => {
    const head = pending[first];
    if (!head) return undefined;
    if (typeof head.data !== 'string') {
      first++;
      return head.data;
    }
    const end = pieceEnd(head.data, head.at);
    // A piece never parts a pair, so each one's lone surrogates are the whole text's.
    const piece = head.at === 0 && end === head.data.length ? head.data : head.data.slice(head.at, end);
    head.at = end;
    if (end >= head.data.length) first++;
    return wellFormed(piece);
  };

  const pump = (): void => {
    while (!dropped && flying < inFlight) {
      const data = next();
      if (data === undefined) break;
      flying++;
      const answered = () => {
        flying--;
        pump();
      };
      send(data).then(answered, answered);
    }
    if (first === pending.length) {
      pending = [];
      first = 0;
    } else if (first > 1024) {
      pending = pending.slice(first);
      first = 0;
    }
  };

  const add = (data: InputData) => {
    if (dropped || data.length === 0) return;
    pending.push({ data, at: 0 });
    pump();
  };

  return {
    text: add,
    bytes: add,
    drop() {
      dropped = true;
      pending = [];
      first = 0;
    },
  };
}
