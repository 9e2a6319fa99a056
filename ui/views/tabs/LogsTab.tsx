import { useQuery } from "@tanstack/react-query";
import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ArrowDown, Download, Funnel, Layers, Pause, Play, Search, TextWrap } from "lucide-react";
import { BackendClient } from "../../lib/backendClient";
import type { LogItem, ServerConfig } from "../../lib/records";
import { Button } from "../../components/Button";
import { mergeClasses } from "../../lib/mergeClasses";
import { logsQuery, queryKeys, refresh } from "../../lib/queries";
import { offerDownload } from "../../lib/download";
import {
  BUILT_IN_SOURCES,
  LEVELS,
  levelCounts,
  levelTone,
  logExportName,
  logExportText,
  logTime,
  type BadgeTone,
  type LevelChip,
} from "./logData";
import { makeMarker, type Marker, type Piece } from "./logMarks";

export interface LogsTabProps {
  server: ServerConfig;
}

const TAIL_MS = 2500;
const LIMIT = 200;
const NO_ENTRIES: LogItem[] = [];

const BADGE: Record<BadgeTone, string> = {
  "crit-solid": "bg-status-crit text-white",
  crit: "bg-status-crit/15 text-status-crit border border-status-crit/30",
  warn: "bg-status-warn/15 text-status-warn border border-status-warn/30",
  info: "bg-accent/15 text-accent border border-accent/30",
  muted: "bg-border-subtle text-muted",
};

function toggleLook(on: boolean): string {
  return on ? "border-accent bg-accent/15 text-accent" : "border-border-subtle bg-elevated text-muted hover:text-primary";
}

const Message = memo(function Message({ pieces }: { pieces: Piece[] }) {
  return (
    <>
      {pieces.map((p, i) =>
        p.marked ? (
          <mark key={i} className="rounded-sm bg-accent/30 px-0.5 font-semibold text-accent">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
});

const LogRow = memo(function LogRow({ entry, pieces, wrap }: { entry: LogItem; pieces: Piece[]; wrap: boolean }) {
  return (
    <div className="flex items-start gap-3 px-3 py-0.5 hover:bg-[#1A1D23]">
      <span className="shrink-0 select-none text-[11px] tabular-nums text-[#6E7681]">{logTime(entry.timestamp)}</span>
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
// Every tail reply brings new records; an entry that reads the same is not drawn again.
(a, b) =>
  a.wrap === b.wrap &&
  a.pieces === b.pieces &&
  a.entry.timestamp === b.entry.timestamp &&
  a.entry.level === b.entry.level &&
  a.entry.unit === b.entry.unit);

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

export function LogsTab({ server }: LogsTabProps) {
  const serverId = server.id;
  const [source, setSource] = useState("journald");
  const [level, setLevel] = useState<LevelChip>("ALL");
  const [query, setQuery] = useState("");
  const [regex, setRegex] = useState(false);
  const [live, setLive] = useState(true);
  const [autoScroll, setAutoScroll] = useState(true);
  const [wrap, setWrap] = useState(true);
  const pane = useRef<HTMLDivElement | null>(null);

  const named = useQuery({
    queryKey: queryKeys.logSources,
    queryFn: () => BackendClient.getLogSources(),
    meta: { failure: "Failed to load log sources:" },
  }).data;
  const sources = Array.isArray(named) && named.length > 0 ? named : BUILT_IN_SOURCES;

  // Each server, source, level and filter text is a key of its own: a reply shows only under
  // what it was asked for. A new level or filter keeps the lines of the same server and source
  // on screen until its own reply comes; another server or source starts empty.
  const tail = useQuery({
    ...logsQuery(serverId, source, LIMIT, level === "ALL" ? null : level, query === "" ? null : query, "Failed to fetch logs:"),
    refetchInterval: live ? TAIL_MS : false,
    placeholderData: (previous, previousQuery) =>
      previousQuery?.queryKey[1] === serverId && previousQuery.queryKey[2] === source ? previous : undefined,
  });
  const entries = tail.data ?? NO_ENTRIES;
  const replied = tail.dataUpdatedAt;

  // Pausing makes one last request, resuming one at once.
  const toggleLive = () => {
    setLive((l) => !l);
    void refresh(tail);
  };

  useLayoutEffect(() => {
    if (autoScroll && pane.current) pane.current.scrollTop = pane.current.scrollHeight;
  }, [replied, autoScroll]);

  const marker = useMemo(() => makeMarker(query, regex), [query, regex]);
  const marks = useMarks(marker);
  const counts = useMemo(() => levelCounts(entries), [entries]);

  const exportLogs = () => {
    offerDownload(logExportText(entries), "text/plain", logExportName(server.name, source, Date.now()));
  };

  const resetFilters = () => {
    setLevel("ALL");
    setQuery("");
  };

  return (
    <div className="flex min-h-[580px] flex-col gap-3">
      <div className="rounded-lg border border-border-subtle bg-surface p-3 select-none">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div role="group" aria-label="Source" className="flex flex-wrap items-center gap-1.5">
            <Layers className="h-3.5 w-3.5 text-muted" aria-hidden="true" />
            <span className="mr-1 text-caption font-medium text-secondary">Source:</span>
            {sources.map((name) => (
              <button
                key={name}
                type="button"
                aria-pressed={name === source}
                onClick={() => setSource(name)}
                className={mergeClasses(
                  "h-7 rounded-md px-2.5 font-mono text-caption transition-colors",
                  name === source ? "bg-accent text-white" : "bg-elevated text-secondary hover:text-primary",
                )}
              >
                {name}
              </button>
            ))}
          </div>
          <div className="flex items-center gap-1.5">
            <Button
              size="sm"
              variant={live ? "primary" : "secondary"}
              title={live ? "Pause Live Tail" : "Resume Live Tail"}
              onClick={toggleLive}
            >
              {live ? <Pause className="h-3.5 w-3.5" aria-hidden="true" /> : <Play className="h-3.5 w-3.5" aria-hidden="true" />}
              {live ? "Streaming" : "Paused"}
            </Button>
            <button
              type="button"
              title="Auto-scroll to bottom"
              aria-label="Auto-scroll to bottom"
              aria-pressed={autoScroll}
              onClick={() => setAutoScroll((a) => !a)}
              className={mergeClasses("flex h-7 w-7 items-center justify-center rounded-md border", toggleLook(autoScroll))}
            >
              <ArrowDown className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
            <button
              type="button"
              title="Toggle Line Wrap"
              aria-label="Toggle Line Wrap"
              aria-pressed={wrap}
              onClick={() => setWrap((w) => !w)}
              className={mergeClasses("flex h-7 w-7 items-center justify-center rounded-md border", toggleLook(wrap))}
            >
              <TextWrap className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
            <button
              type="button"
              title="Export to .txt"
              aria-label="Export to .txt"
              onClick={exportLogs}
              className="flex h-7 w-7 items-center justify-center rounded-md border border-border-subtle bg-elevated text-secondary hover:text-primary"
            >
              <Download className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          </div>
        </div>
        <div className="mt-3 flex flex-wrap items-center justify-between gap-3 border-t border-border-subtle pt-3">
          <div role="group" aria-label="Level" className="flex flex-wrap gap-1">
            {LEVELS.map((l) => (
              <button
                key={l}
                type="button"
                aria-pressed={l === level}
                onClick={() => setLevel(l)}
                className={mergeClasses(
                  "flex h-7 items-center gap-1 rounded-md px-2.5 text-caption transition-colors",
                  l === level ? "bg-primary font-semibold text-app" : "bg-elevated text-secondary hover:text-primary",
                )}
              >
                {l}
                <span className="font-mono text-[10px] opacity-80">({counts[l]})</span>
              </button>
            ))}
          </div>
          <label className="relative flex w-[24rem] min-w-[240px] max-w-full items-center">
            <Search className="pointer-events-none absolute left-2.5 h-3.5 w-3.5 text-muted" aria-hidden="true" />
            <input
              type="text"
              aria-label="Filter logs"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              placeholder="Filter logs or regex..."
              className="h-8 w-full rounded-md border border-border-subtle bg-app pl-8 pr-10 text-body text-primary placeholder:text-muted focus:border-accent focus:outline-none"
            />
            <button
              type="button"
              title="Toggle Regex Search"
              aria-label="Toggle Regex Search"
              aria-pressed={regex}
              onClick={() => setRegex((r) => !r)}
              className={mergeClasses(
                "absolute right-1.5 h-5 rounded px-1.5 font-mono text-[10px]",
                regex ? "bg-accent text-white" : "bg-elevated text-muted hover:text-primary",
              )}
            >
              .*
            </button>
          </label>
        </div>
      </div>

      <div
        ref={pane}
        role="log"
        aria-label="Log events"
        className="relative min-h-[400px] max-h-[600px] flex-1 overflow-y-auto rounded-lg border border-[#23272E] bg-[#121417] py-2 font-mono text-[12px] leading-relaxed"
      >
        {entries.length === 0 ? (
          <div className="flex h-full min-h-[380px] select-none flex-col items-center justify-center gap-2 px-6 text-center font-sans">
            <Funnel className="h-8 w-8 text-[#6E7681] opacity-50" aria-hidden="true" />
            <p className="text-body font-semibold text-[#C9D1D9]">No log events recorded</p>
            <p className="text-caption text-[#6E7681]">
              No entries matched your current filter criteria or source selection ({source}).
            </p>
            <Button size="sm" variant="secondary" onClick={resetFilters} className="mt-2">
              Reset Filters
            </Button>
          </div>
        ) : (
          entries.map((e) => <LogRow key={e.id} entry={e} pieces={marks(e.message)} wrap={wrap} />)
        )}
      </div>

      <div className="flex select-none flex-wrap items-center justify-between gap-2 text-caption text-secondary">
        <span className="flex items-center gap-2">
          <span className="h-2 w-2 animate-pulse rounded-full bg-status-ok" aria-hidden="true" />
          <span>
            Streaming <strong className="font-mono text-primary">{entries.length}</strong> events from{" "}
            <strong className="font-mono text-primary">{source}</strong>
          </span>
        </span>
        <span className="text-muted">Auto-refresh every 2.5s</span>
      </div>
    </div>
  );
}
