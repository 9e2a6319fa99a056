import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { ArrowDown, Download, Funnel, Layers, Pause, Play, RefreshCw, Search, TextWrap } from "lucide-react";
import { BackendClient } from "../../lib/backendClient";
import type { LogItem, ServerConfig } from "../../lib/records";
import { Button } from "../../components/Button";
import { mergeClasses } from "../../lib/mergeClasses";
import { errorText } from "../../lib/errors";
import { logsQuery, queryKeys, refresh } from "../../lib/queries";
import { offerDownload } from "../../lib/download";
import {
  BUILT_IN_SOURCES,
  LEVELS,
  levelCounts,
  logExportName,
  logExportText,
  type LevelChip,
} from "./logData";
import { loadRegexEngine, makeMarker, regexEngineReady } from "./logMarks";
import { LogPane } from "./LogRows";

export interface LogsTabProps {
  server: ServerConfig;
}

const TAIL_MS = 2500;
const LIMIT = 200;
const NO_ENTRIES: LogItem[] = [];

function toggleLook(on: boolean): string {
  return on ? "border-accent bg-accent/15 text-accent" : "border-border-subtle bg-elevated text-muted hover:text-primary";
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
  // Why the source gave nothing (a server without systemd has no journal, say): shown in place
  // of the empty list's filter hint until a reply comes.
  const failure = tail.isError ? errorText(tail.error, "Failed to fetch logs") : null;
  // The first reply for this server and source is on its way: nothing is known to be empty yet.
  const loading = tail.isPending;
  const replied = tail.dataUpdatedAt;

  // Pausing makes one last request, resuming one at once.
  const toggleLive = () => {
    setLive((l) => !l);
    void refresh(tail);
  };

  const [engineReady, setEngineReady] = useState(regexEngineReady);
  useEffect(() => {
    if (!engineReady) void loadRegexEngine().then(() => setEngineReady(regexEngineReady()));
  }, [engineReady]);
  // The marker is made again once the pattern engine has come.
  const marker = useMemo(() => makeMarker(query, regex), [query, regex, engineReady]);
  const counts = useMemo(() => levelCounts(entries), [entries]);

  const exportLogs = () => {
    offerDownload(logExportText(entries), "text/plain", logExportName(server.name, source, Date.now()));
  };

  // What a filtered request looked for, as the empty state names it.
  const filtered = level !== "ALL" || query !== "";
  const searched = [query !== "" ? `"${query}"` : null, level !== "ALL" ? `level ${level}` : null]
    .filter((part) => part !== null)
    .join(" at ");

  const resetFilters = () => {
    setLevel("ALL");
    setQuery("");
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3">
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
                  name === source ? "bg-accent text-surface" : "bg-elevated text-secondary hover:text-primary",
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
                {/* No count before a reply: "(0)" would say the source has none. */}
                {tail.data !== undefined && <span className="font-mono text-[10px] opacity-80">({counts[l]})</span>}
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
                regex ? "bg-accent text-surface" : "bg-elevated text-muted hover:text-primary",
              )}
            >
              .*
            </button>
          </label>
        </div>
      </div>

      <LogPane
        entries={entries}
        marker={marker}
        wrap={wrap}
        replied={replied}
        autoScroll={autoScroll}
        empty={
          loading ? (
            <div className="flex h-full min-h-[380px] select-none flex-col items-center justify-center gap-2 px-6 text-center font-sans">
              <RefreshCw className="h-6 w-6 animate-spin text-[#848D97]" aria-hidden="true" />
              <p role="status" className="text-body font-semibold text-[#C9D1D9]">
                Loading log events...
              </p>
            </div>
          ) : (
            <div className="flex h-full min-h-[380px] select-none flex-col items-center justify-center gap-2 px-6 text-center font-sans">
              <Funnel className="h-8 w-8 text-[#848D97] opacity-70" aria-hidden="true" />
              <p className="text-body font-semibold text-[#C9D1D9]">{filtered ? "No matching log events" : "No log events recorded"}</p>
              {failure !== null ? (
                <p role="alert" className="allow-select break-words text-caption text-[#848D97]">
                  {failure}
                </p>
              ) : (
                <p className="text-caption text-[#848D97]">
                  {filtered
                    ? `No entries matched ${searched} in the newest ${LIMIT} events of ${source}.`
                    : `No entries matched your current filter criteria or source selection (${source}).`}
                </p>
              )}
              <Button size="sm" variant="secondary" onClick={resetFilters} className="mt-2">
                Reset Filters
              </Button>
            </div>
          )
        }
      />

      <div className="flex select-none flex-wrap items-center justify-between gap-2 text-caption text-secondary">
        <span className="flex items-center gap-2">
          <span className="h-2 w-2 animate-pulse rounded-full bg-status-ok" aria-hidden="true" />
          {/* The backend reads the newest entries and filters those: the line says so, and a
              search for something older comes back empty for that reason. */}
          {loading ? (
            <span>
              Fetching the newest events from <strong className="font-mono text-primary">{source}</strong>...
            </span>
          ) : tail.data === undefined ? (
            <span>
              No events read from <strong className="font-mono text-primary">{source}</strong>
            </span>
          ) : filtered ? (
            <span>
              Streaming <strong className="font-mono text-primary">{entries.length}</strong>{" "}
              {entries.length === 1 ? "match" : "matches"} in the newest {LIMIT} events from{" "}
              <strong className="font-mono text-primary">{source}</strong>
            </span>
          ) : (
            <span>
              Streaming the newest <strong className="font-mono text-primary">{entries.length}</strong> events from{" "}
              <strong className="font-mono text-primary">{source}</strong>
            </span>
          )}
        </span>
        <span className="text-muted">Auto-refresh every 2.5s</span>
      </div>
    </div>
  );
}
