import { memo, useRef, type CSSProperties } from "react";
import { RefreshCw, ShieldAlert } from "lucide-react";
import type { ProcessItem } from "../../lib/records";
import { Button } from "../../components/Button";
import { mergeClasses } from "../../lib/mergeClasses";
import { placeRow, useWindowedRows } from "../../lib/windowedRows";
import { GRID_BODY, GRID_HEAD, GRID_ROW, GRID_TABLE } from "../../components/gridTable";
import {
  cpuBarColour,
  formatRss,
  isProtected,
  memBarColour,
  type ProcessSortKey,
  type SortDirection,
} from "./processTable";

export type Signal = 15 | 9;

const COLUMNS: { heading: string; sortKey: ProcessSortKey | null; className?: string }[] = [
  { heading: "PID", sortKey: "pid" },
  { heading: "User", sortKey: "user" },
  { heading: "CPU %", sortKey: "cpu_percent" },
  { heading: "RAM %", sortKey: "mem_percent" },
  { heading: "RSS", sortKey: "mem_rss_bytes" },
  { heading: "State", sortKey: null },
  { heading: "Started", sortKey: null },
  { heading: "Command", sortKey: "command" },
  { heading: "Actions", sortKey: null, className: "text-right" },
];

// Fixed widths, the command taking what is left: no cell is measured to size a column.
const COLUMN_GRID = "grid-cols-[6rem_7rem_6rem_6rem_6rem_5rem_6rem_minmax(0,1fr)_9rem]";

const ROW_CLASSES = mergeClasses(GRID_ROW, COLUMN_GRID, "group border-b border-border-subtle hover:bg-elevated");
// The list's last row has no rule under it. Told by its index, not by `:last-child`: the drawn rows
// gain a new last child on every scroll step, and a structural rule restyles the old one's whole
// row again each time.
const LAST_ROW_CLASSES = mergeClasses(ROW_CLASSES, "border-b-0");

// Every row has this height (its action buttons are the tallest part), so only the rows in view
// need to exist.
const ROW_HEIGHT = 41;

// The bar's track and its fill are one element: the fill is drawn on the track's ground as a band
// and a round cap (a pill, as a rounded element of its own would be). Two elements a bar made four
// a row to build and lay out each time a row scrolls in.
const BAR_WIDTH_PX = 64;
const BAR_CAP_PX = 4;

function usageBarStyle(percent: number, colour: string): CSSProperties {
  const fill = (Math.min(100, Math.max(0, percent)) / 100) * BAR_WIDTH_PX;
  const radius = BAR_CAP_PX / 2;
  return {
    backgroundImage: `radial-gradient(circle closest-side, ${colour} ${radius - 0.5}px, transparent ${radius + 0.5}px), linear-gradient(${colour}, ${colour})`,
    backgroundSize: `${BAR_CAP_PX}px ${BAR_CAP_PX}px, ${Math.max(0, fill - radius)}px 100%`,
    backgroundPosition: `${fill - BAR_CAP_PX}px 0, 0 0`,
  };
}

function UsageBar({ percent, colour }: { percent: number; colour: string }) {
  // w-16 is BAR_WIDTH_PX and h-1 BAR_CAP_PX.
  return <div className="mt-1 h-1 w-16 rounded-full bg-border-subtle bg-no-repeat" style={usageBarStyle(percent, colour)} />;
}

const FIELDS: readonly (keyof ProcessItem)[] = ["pid", "ppid", "user", "cpu_percent", "mem_percent", "mem_rss_bytes", "state", "started", "command"];

interface ProcessRowProps {
  process: ProcessItem;
  rowIndex: number;
  // From the top of the body.
  offset: number;
  last: boolean;
  onSignal: (process: ProcessItem, signal: Signal) => void;
}

// Each refresh brings new records; a row whose figures and place did not change is not drawn
// again. Rows are kept by their place in the list, not by process: a refresh sorted by CPU puts
// other processes in view, and writing their figures into the rows already there costs a third
// of building new rows for them.
const ProcessRow = memo(
  function ProcessRow({ process: p, rowIndex, offset, last, onSignal }: ProcessRowProps) {
    const guarded = isProtected(p);
    return (
      <div
        role="row"
        aria-rowindex={rowIndex}
        style={placeRow(offset, ROW_HEIGHT)}
        className={last ? LAST_ROW_CLASSES : ROW_CLASSES}
      >
        <div role="cell" className="whitespace-nowrap px-3 py-1.5 text-primary">
          {/* Most rows show the number alone: a row that scrolls in builds every element it has. */}
          {guarded ? (
            <span className="flex items-center gap-1">
              <span title="Protected critical process" className="inline-flex">
                <ShieldAlert className="h-3.5 w-3.5 text-status-warn" aria-label="Protected critical process" />
              </span>
              {p.pid}
            </span>
          ) : (
            p.pid
          )}
        </div>
        <div role="cell" className="truncate px-3 py-1.5 text-secondary" title={p.user}>
          {p.user}
        </div>
        <div role="cell" className="whitespace-nowrap px-3 py-1.5 text-primary">
          {/* One text, not a number and a sign: each text is laid out on its own. */}
          {`${p.cpu_percent.toFixed(1)}%`}
          <UsageBar percent={p.cpu_percent} colour={cpuBarColour(p.cpu_percent)} />
        </div>
        <div role="cell" className="whitespace-nowrap px-3 py-1.5 text-primary">
          {`${p.mem_percent.toFixed(1)}%`}
          <UsageBar percent={p.mem_percent} colour={memBarColour(p.mem_percent)} />
        </div>
        <div role="cell" className="whitespace-nowrap px-3 py-1.5 text-secondary">{formatRss(p.mem_rss_bytes)}</div>
        <div role="cell" className="px-3 py-1.5">
          <span className="rounded border border-border-subtle bg-elevated px-1.5 py-0.5 text-caption text-secondary">
            {p.state}
          </span>
        </div>
        <div role="cell" className="truncate px-3 py-1.5 text-muted" title={p.started}>
          {p.started}
        </div>
        <div role="cell" className="truncate px-3 py-1.5 text-primary" title={p.command}>
          {p.command}
        </div>
        {/* The cell holds its buttons itself (a wrapper is one more element to build). */}
        <div role="cell" className="flex justify-end gap-1 px-3 py-1.5 opacity-90 transition-opacity group-hover:opacity-100">
          <Button size="sm" variant="secondary" title="Graceful Stop (SIGTERM 15)" onClick={() => onSignal(p, 15)}>
            Stop
          </Button>
          <Button
            size="sm"
            variant="secondary"
            title="Force Kill (SIGKILL 9)"
            className="border-status-crit/40 text-status-crit hover:bg-status-crit/10"
            onClick={() => onSignal(p, 9)}
          >
            Kill
          </Button>
        </div>
      </div>
    );
  },
  (a, b) =>
    a.onSignal === b.onSignal && a.rowIndex === b.rowIndex && a.offset === b.offset && a.last === b.last && FIELDS.every((f) => a.process[f] === b.process[f]),
);

export interface ProcessTableProps {
  // Already filtered and sorted.
  rows: readonly ProcessItem[];
  // The first listing has not answered yet.
  loading: boolean;
  // Why the last listing failed (a server's ps that lacks what the listing needs, say): shown
  // in place of the empty list's text while nothing is listed.
  failure?: string | null;
  sortKey: ProcessSortKey;
  sortDirection: SortDirection;
  onSort: (key: ProcessSortKey) => void;
  onSignal: (process: ProcessItem, signal: Signal) => void;
}

// The table scrolls in its own box with its head kept in view, the box no taller than what the
// window leaves under the toolbar (so its last row and the footer can be seen without scrolling
// the page too); only the rows in view are drawn, and the table tells assistive technology how
// many rows the whole list has.
export function ProcessTable({ rows, loading, failure = null, sortKey, sortDirection, onSort, onSignal }: ProcessTableProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const windowed = useWindowedRows({
    count: rows.length,
    scroller,
    list: body,
    rowHeight: ROW_HEIGHT,
    // A few rows past the box: each row drawn is laid out again on every refresh.
    overscan: 4,
  });
  return (
    // Opaque (the card's own ground), so the browser scrolls it on its own layer instead of
    // painting every row in view again at each step.
    <div ref={scroller} className="max-h-[max(16rem,calc(100vh_-_21rem))] overflow-auto bg-surface">
      {/* Narrow enough that the whole row, its actions included, fits the box at the window's
          default size; a narrower window scrolls the table sideways. */}
      <div
        role="table"
        aria-rowcount={rows.length > 0 ? rows.length + 1 : undefined}
        className={mergeClasses(GRID_TABLE, "w-full min-w-[60rem] text-left")}
      >
        <div role="rowgroup" className={mergeClasses(GRID_HEAD, "border-b border-border-subtle bg-elevated")}>
          <div role="row" aria-rowindex={rows.length > 0 ? 1 : undefined} className={mergeClasses("grid", COLUMN_GRID)}>
            {COLUMNS.map((c) => (
              <div
                key={c.heading}
                role="columnheader"
                aria-sort={c.sortKey && c.sortKey === sortKey ? (sortDirection === "asc" ? "ascending" : "descending") : undefined}
                className={mergeClasses(
                  "whitespace-nowrap px-3 py-2 text-caption font-semibold uppercase tracking-wider text-muted",
                  c.className,
                )}
              >
                {c.sortKey ? (
                  <button type="button" onClick={() => onSort(c.sortKey!)} className="uppercase hover:text-primary">
                    {c.heading}
                    {c.sortKey === sortKey ? (sortDirection === "asc" ? " ↑" : " ↓") : ""}
                  </button>
                ) : (
                  c.heading
                )}
              </div>
            ))}
          </div>
        </div>
        <div
          ref={body}
          role="rowgroup"
          style={rows.length > 0 ? { height: windowed.height } : undefined}
          className={mergeClasses(GRID_BODY, "font-mono text-metadata")}
        >
          {rows.length === 0 ? (
            <div role="row" className="block">
              <div role="cell" className="block px-3 py-8 text-center font-sans text-body text-muted">
                {loading ? (
                  <span role="status" className="inline-flex items-center gap-2">
                    <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                    Loading processes...
                  </span>
                ) : failure !== null ? (
                  <span role="alert" className="allow-select break-words">
                    {failure}
                  </span>
                ) : (
                  "No matching processes found."
                )}
              </div>
            </div>
          ) : (
            windowed.items.map((item) => {
              const p = rows[item.index]!;
              return (
                <ProcessRow
                  key={item.index}
                  process={p}
                  rowIndex={item.index + 2}
                  offset={windowed.offsetOf(item)}
                  last={item.index === rows.length - 1}
                  onSignal={onSignal}
                />
              );
            })
          )}
        </div>
      </div>
    </div>
  );
}
