import type { RE2JS } from "re2js";

// The linear-time engine is a fifth of the app script and only pattern highlighting runs it: it
// loads as a log view opens (loadRegexEngine), not with every start. Until it is there, a pattern
// marks nothing, as an invalid one does; the view draws its marks again once it has come.
let engine: typeof RE2JS | null = null;
let loading: Promise<void> | null = null;

export function loadRegexEngine(): Promise<void> {
  loading ??= import("./regexEngine").then(
    (m) => {
      engine = m.RE2JS;
    },
    () => {
      // Asked again by the next view that opens.
      loading = null;
    },
  );
  return loading;
}

export const regexEngineReady = (): boolean => engine !== null;

// A piece of a log message, marked when it matches the query.
export interface Piece {
  text: string;
  marked: boolean;
}

// A user's pattern runs only over messages up to this length; a longer one is shown unmarked.
// Matching is linear in the text (below), so this bounds the work per entry. Cutting the message
// instead would make anchors such as $ match at the cut.
export const REGEX_TEXT_LIMIT = 8000;
// Beyond this many marks in one message the rest of it is shown unmarked, so that a query of one
// common letter cannot turn a long line into tens of thousands of elements.
export const MARKS_PER_MESSAGE = 500;

export type Marker = (message: string) => Piece[];

const unmarked: Marker = (message) => [{ text: message, marked: false }];

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function piecesFromRanges(message: string, ranges: Iterable<[number, number]>): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  let count = 0;
  for (const [start, end] of ranges) {
    if (end <= start) continue;
    if (count === MARKS_PER_MESSAGE) break;
    count += 1;
    if (start > at) pieces.push({ text: message.slice(at, start), marked: false });
    pieces.push({ text: message.slice(start, end), marked: true });
    at = end;
  }
  if (at < message.length) pieces.push({ text: message.slice(at), marked: false });
  return pieces.length > 0 ? pieces : [{ text: message, marked: false }];
}

// Every non-overlapping occurrence of `query`, as typed, from left to right, ignoring case. A
// literal pattern cannot backtrack, so the browser's own engine serves here.
function plainMarker(query: string): Marker {
  const pattern = new RegExp(escapeRegExp(query), "gi");
  return (message) => {
    function* ranges(): Generator<[number, number]> {
      pattern.lastIndex = 0;
      for (let m = pattern.exec(message); m !== null; m = pattern.exec(message)) {
        yield [m.index, m.index + m[0].length];
      }
    }
    return piecesFromRanges(message, ranges());
  };
}

// The user's pattern must be one the browser accepts (anything else marks nothing), but it is run
// by a linear-time engine: a pattern such as (a+)+$ would make a backtracking engine spin for
// minutes on one long line and freeze the page. Patterns that only a backtracking engine can run
// (back-references, look-ahead) mark nothing either.
function regexMarker(query: string): Marker {
  const source = `(${query})`;
  try {
    new RegExp(source, "gi");
  } catch {
    return unmarked;
  }
  if (engine === null) return unmarked;
  let compiled: RE2JS;
  try {
    compiled = engine.compile(engine.translateRegExp(source), engine.CASE_INSENSITIVE);
  } catch {
    return unmarked;
  }
  return (message) => {
    if (message.length > REGEX_TEXT_LIMIT) return unmarked(message);
    function* ranges(): Generator<[number, number]> {
      const m = compiled.matcher(message);
      while (m.find()) yield [m.start(), m.end()];
    }
    try {
      return piecesFromRanges(message, ranges());
    } catch {
      return unmarked(message);
    }
  };
}

// The marker for a query, or none when nothing is to be marked (a blank query).
export function makeMarker(query: string, regex: boolean): Marker {
  if (query.trim() === "") return unmarked;
  return regex ? regexMarker(query) : plainMarker(query);
}
