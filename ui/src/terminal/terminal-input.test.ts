import { describe, expect, test } from 'vitest';
import { kPieceUnits, makeInputQueue, pieceEnd, wellFormed, type InputData } from './terminal-input';

const emoji = '\u{1F600}'; // two code units

// The pieces `text` is cut into, as the queue cuts them.
function pieces(text: string, most: number): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length; ) {
    const end = pieceEnd(text, at, most);
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

describe('pieces of text', () => {
  test.each([
    ['shorter than a piece', 'abc', 4, ['abc']],
    ['exactly a piece', 'abcd', 4, ['abcd']],
    ['a pair across the boundary moves to the next piece', `abc${emoji}d`, 4, ['abc', `${emoji}d`]],
    ['a pair that ends a piece stays in it', `ab${emoji}cd`, 4, [`ab${emoji}`, 'cd']],
    ['pairs only', emoji.repeat(3), 3, [emoji, emoji, emoji]],
    // A lone surrogate is no pair to keep together: it goes as it is, and so does what follows it.
    ['a lone high surrogate at the boundary', 'abc\ud83dd', 4, ['abc\ud83d', 'd']],
    ['a lone low surrogate at the boundary', 'abc\ude00d', 4, ['abc\ude00', 'd']],
  ])('%s', (_, text, most, expected) => {
    const cut = pieces(text, most);
    expect(cut).toEqual(expected);
    expect(cut.join('')).toBe(text);
  });

  test('every piece of a large text of emoji and ASCII encodes to its own bytes, within the bound', () => {
    const text = `x${emoji.repeat(kPieceUnits)}y`.repeat(3);
    const cut = pieces(text, kPieceUnits);
    expect(cut.length).toBeGreaterThan(3);
    const encoder = new TextEncoder();
    for (const piece of cut) {
      expect(piece.length).toBeLessThanOrEqual(kPieceUnits);
      expect(new TextDecoder('utf-8', { fatal: true }).decode(encoder.encode(piece))).toBe(piece);
    }
    expect(cut.join('')).toBe(text);
  });
});

describe('lone surrogates', () => {
  test.each([
    ['a lone high surrogate inside', 'abc\ud800def', 'abc\ufffddef'],
    ['a lone low surrogate inside', 'abc\udc00def', 'abc\ufffddef'],
    ['at the start and the end', '\udfffx\udbff', '\ufffdx\ufffd'],
    ['two high ones, then a pair', '\ud83d\ud83d\ude00', `\ufffd${emoji}`],
    ['a low one, then a pair', '\ude00\ud83d\ude00', `\ufffd${emoji}`],
    ['pairs stay', `a${emoji}${emoji}b`, `a${emoji}${emoji}b`],
  ])('%s', (_, text, expected) => {
    expect(wellFormed(text)).toBe(expected);
  });

  test('a large paste with one lone surrogate arrives whole, U+FFFD in its place, at a piece boundary too', async () => {
    const sent: InputData[] = [];
    const queue = makeInputQueue(async (data) => void sent.push(data), 1);
    for (const at of [kPieceUnits - 1, kPieceUnits, 100]) {
      sent.length = 0;
      const paste = `${'p'.repeat(at)}\ud800${'q'.repeat(140_000 - at)}`;
      queue.text(paste);
      while (sent.join('').length < paste.length) await Promise.resolve();
      expect(sent.join(''), `at ${at}`).toBe(`${'p'.repeat(at)}\ufffd${'q'.repeat(140_000 - at)}`);
    }
  });
});

// A send that records what it was given and answers when the test says so.
function recorder() {
  const sent: InputData[] = [];
  const answers: (() => void)[] = [];
  const send = (data: InputData) => {
    sent.push(data);
    return new Promise<void>((resolve, reject) => answers.push(sent.length % 2 ? resolve : () => reject('err.sshWrite')));
  };
  const answerFirst = async () => {
    answers.shift()!();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { sent, answers, send, answerFirst };
}

describe('the input queue', () => {
  test('sends text and bytes in the order given, with no more than the bound unanswered, failed or not', async () => {
    const { sent, answers, send, answerFirst } = recorder();
    const queue = makeInputQueue(send, 2);
    const paste = 'p'.repeat(kPieceUnits * 2 + 5);
    queue.text('a');
    queue.text(paste);
    queue.bytes([0x1b, 0xff]);
    queue.text('');
    queue.text('z');
    expect(sent).toEqual(['a', 'p'.repeat(kPieceUnits)]);
    // Each answer, a failure too, lets one more go.
    await answerFirst();
    expect(sent.length).toBe(3);
    while (answers.length) await answerFirst();
    expect(sent).toEqual(['a', 'p'.repeat(kPieceUnits), 'p'.repeat(kPieceUnits), 'ppppp', [0x1b, 0xff], 'z']);
  });

  test('a keystroke with nothing queued goes at once, as the same string', () => {
    const { sent, send } = recorder();
    const queue = makeInputQueue(send);
    const key = 'A';
    queue.text(key);
    expect(sent).toEqual([key]);
  });

  test('a drop gives up what is not yet sent and everything given later; what is on its way stays so', async () => {
    const { sent, answers, send, answerFirst } = recorder();
    const queue = makeInputQueue(send, 2);
    queue.text('q'.repeat(kPieceUnits * 10));
    expect(sent.length).toBe(2);
    queue.drop();
    queue.text('late');
    queue.bytes([4]);
    while (answers.length) await answerFirst();
    expect(sent.length).toBe(2);
  });
});
