import { defaultRangeExtractor, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { LogItem } from "../../lib/records";
import { mergeClasses } from "../../lib/mergeClasses";
import { placeRow, useWindowedRows } from "../../lib/windowedRows";
import { entryKeys, levelTone, logTime, plainTime, prepareLogClocks, type BadgeTone } from "./logData";
import type { Marker, Piece } from "./logMarks";

const BADGE: Record<BadgeTone, string> = {
  "crit-solid": "bg-status-crit text-surface",
  crit: "bg-status-crit/15 text-status-crit border border-status-crit/30",
  warn: "bg-status-warn/15 text-status-warn border border-status-warn/30",
  info: "bg-accent/15 text-accent border border-accent/30",
  // Secondary, not muted, text: muted on this fill reads 4.4 : 1, short of 4.5 at 10 px.
  muted: "bg-border-subtle text-secondary",
};

// A one-line entry of the pane: 12 px type at a relaxed line height, and 2 px above and below,
// rounded up to whole pixels. Wrapped entries are at least as tall, so the measurement of an entry
// that fits on one line agrees with the first guess and moves no other entry.
const PANE_ROW = 24;
const PANE_PADDING = 8;

const Message = memo(function Message({ pieces }: { pieces: Piece[] }) {
  return (
    <>
      {pieces.map((p, i) =>
        p.marked ? (
          <mark key={i} className="rounded-sm bg-accent/20 px-0.5 font-semibold text-accent">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
});

interface LogRowProps {
  entry: LogItem;
  pieces: Piece[];
  wrap: boolean;
  index: number;
  // From the top of the pane.
  offset: number;
  // Wrapped entries only: each is as tall as its text makes it.
  measure?: (element: Element | null) => void;
}

// Entries are placed at their offsets and contained, so an entry added or dropped does not move
// the others in the layout. Unwrapped entries all have one height and are never measured (a
// measurement makes the browser lay the pane out there and then).
const LogRow = memo(
  function LogRow({ entry, pieces, wrap, index, offset, measure }: LogRowProps) {
    return (
      <div
        ref={measure}
        data-index={index}
        style={{ ...placeRow(offset, wrap ? undefined : PANE_ROW), minHeight: PANE_ROW }}
        className={mergeClasses(
          "absolute inset-x-0 top-0 flex items-start gap-3 px-3 py-0.5 hover:bg-[#1A1D23]",
          wrap ? "[contain:layout_paint_style]" : "[contain:strict]",
        )}
      >
        <span className="shrink-0 select-none text-[11px] tabular-nums text-[#848D97]">{logTime(entry.timestamp)}</span>
        <span
          className={mergeClasses(
            "w-14 shrink-0 select-none rounded-sm text-center text-[10px] font-bold uppercase leading-[18px]",
            BADGE[levelTone(entry.level)],
          )}
        >
          {entry.level.toUpperCase()}
        </span>
        <span className="max-w-[130px] shrink-0 select-none truncate text-[11px] font-semibold text-[#58A6FF]" title={entry.unit}>
          [{entry.unit}]
        </span>
        <span
          className={mergeClasses(
            "allow-select min-w-0 flex-1 text-[#C9D1D9]",
            wrap ? "whitespace-pre-wrap break-all" : "overflow-hidden text-ellipsis whitespace-pre",
          )}
        >
          <Message pieces={pieces} />
        </span>
      </div>
    );
  },
  // Every tail reply brings new records; an entry that reads the same in the same place is not
  // drawn again.
  (a, b) =>
    a.wrap === b.wrap &&
    a.pieces === b.pieces &&
    a.index === b.index &&
    a.offset === b.offset &&
    a.measure === b.measure &&
    a.entry.timestamp === b.entry.timestamp &&
    a.entry.level === b.entry.level &&
    a.entry.unit === b.entry.unit,
);

// Remembers the marks of each message for one marker, so that a tail reply that repeats the
// previous lines costs no new matching.
function useMarks(marker: Marker) {
  const cache = useMemo(() => new Map<string, Piece[]>(), [marker]);
  return (message: string): Piece[] => {
    let pieces = cache.get(message);
    if (!pieces) {
      if (cache.size > 5000) cache.clear();
      pieces = marker(message);
      cache.set(message, pieces);
    }
    return pieces;
  };
}

// Stands for the rows not drawn above or below: the scroll height stays that of the whole list.
// (Padding on the scrolling box itself would not do: a box's padding can make it outgrow its
// maximum height.)
function Spacer({ height }: { height: number }) {
  return <div aria-hidden="true" style={{ height }} />;
}

export interface LogPaneProps {
  entries: readonly LogItem[];
  marker: Marker;
  wrap: boolean;
  // Changes with every reply applied; with `autoScroll` the pane then goes to its end.
  replied: number;
  autoScroll: boolean;
  // Shown in place of the rows while there are none.
  empty: ReactNode;
}

// The log pane: only the entries in view are drawn, over a block as tall as the whole list;
// wrapped entries are measured as they are drawn.
export function LogPane({ entries, marker, wrap, replied, autoScroll, empty }: LogPaneProps) {
  useEffect(prepareLogClocks, []);
  const pane = useRef<HTMLDivElement>(null);
  const marks = useMarks(marker);
  const keys = useMemo(() => entryKeys(entries), [entries]);
  // The first entries to arrive with auto-scroll on are drawn at the end straight away: drawn
  // from the top first, they would be built, measured and then built again at the end. Their
  // first render draws none and leaves the pane as tall as the list; the pane then goes to its
  // end before anything is painted, and the rows there are drawn.
  const [opened, setOpened] = useState(false);
  if (opened && entries.length === 0) setOpened(false);
  const opening = autoScroll && entries.length > 0 && !opened;
  const windowed = useWindowedRows({
    count: entries.length,
    scroller: pane,
    rowHeight: PANE_ROW,
    paddingStart: PANE_PADDING,
    paddingEnd: PANE_PADDING,
    overscan: 6,
    getItemKey: useCallback((i: number) => keys[i]!, [keys]),
    rangeExtractor: useCallback((range: Range) => (opening ? [] : defaultRangeExtractor(range)), [opening]),
  });
  const { virtualizer } = windowed;

  // Rows wrap differently with wrap on and off: their measured heights no longer hold.
  useLayoutEffect(() => {
    virtualizer.measure();
  }, [virtualizer, wrap]);

  useLayoutEffect(() => {
    if (autoScroll && entries.length > 0) {
      virtualizer.scrollToEnd();
      // The list learns where the pane now is from its scroll event, which the browser sends
      // only with the next frame: told now, it draws the rows at the end before that frame.
      if (opening) pane.current?.dispatchEvent(new Event("scroll"));
    }
    if (entries.length > 0 && !opened) setOpened(true);
    // Only a reply applied, or auto-scroll switched on, moves the pane; entries held back for
    // the end are drawn whatever brought them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [replied, autoScroll, opening]);

  // Drawn dark in both themes; `dark` gives the badges, marks and button in it the dark tokens.
  return (
    <div
      ref={pane}
      role="log"
      aria-label="Log events"
      className="dark relative min-h-0 flex-1 overflow-y-auto rounded-lg border border-[#23272E] bg-[#121417] font-mono text-[12px] leading-relaxed"
    >
      {entries.length === 0 ? (
        <div className="py-2">{empty}</div>
      ) : (
        <>
          <div aria-hidden="true" style={{ height: windowed.height }} />
          {windowed.items.map((item) => {
            const e = entries[item.index]!;
            return (
              <LogRow
                key={keys[item.index]}
                entry={e}
                pieces={marks(e.message)}
                wrap={wrap}
                index={item.index}
                offset={windowed.offsetOf(item)}
                measure={wrap ? windowed.measure : undefined}
              />
            );
          })}
        </>
      )}
    </div>
  );
}

function drawerLevelColour(level: string): string {
  if (level === "ERROR" || level === "CRIT") return "text-[#FB7185]";
  if (level === "WARN") return "text-[#FBBF24]";
  return "text-[#34D399]";
}

const DrawerLine = memo(function DrawerLine({
  entry,
  index,
  measure,
}: {
  entry: LogItem;
  index: number;
  measure: (element: Element | null) => void;
}) {
  return (
    <div ref={measure} data-index={index} className="flex gap-2 py-0.5">
      <span className="shrink-0 text-[#8291A7]">{plainTime(entry.timestamp)}</span>
      <span className={mergeClasses("shrink-0 font-semibold", drawerLevelColour(entry.level))}>[{entry.level}]</span>
      <span className="min-w-0 break-all">{entry.message}</span>
    </div>
  );
});

// The service log drawer's body: it scrolls by itself and draws only the lines in view.
export function DrawerLines({ entries, children }: { entries: readonly LogItem[]; children?: ReactNode }) {
  useEffect(prepareLogClocks, []);
  const body = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => entryKeys(entries), [entries]);
  const windowed = useWindowedRows({
    count: children ? 0 : entries.length,
    scroller: body,
    rowHeight: 20,
    paddingStart: 16,
    paddingEnd: 16,
    overscan: 6,
    getItemKey: useCallback((i: number) => keys[i]!, [keys]),
  });
  return (
    <div ref={body} className="min-h-0 flex-1 overflow-y-auto bg-[#0A0F1D] px-4 font-mono text-[12px] text-[#CBD5E1]">
      {children ? (
        <div className="py-4">{children}</div>
      ) : (
        <>
          <Spacer height={windowed.before} />
          {windowed.items.map((item) => {
            const e = entries[item.index]!;
            return <DrawerLine key={keys[item.index]} entry={e} index={item.index} measure={windowed.measure} />;
          })}
          <Spacer height={windowed.after} />
        </>
      )}
    </div>
  );
}
