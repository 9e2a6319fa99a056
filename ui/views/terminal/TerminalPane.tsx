import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { Terminal as XTerm, type IDisposable } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { ArrowLeft, ArrowRight, Check, Copy, Globe, RotateCcw, Terminal, Trash, ZoomIn, ZoomOut } from "lucide-react";
import { BackendClient } from "../../lib/backendClient";
import { mergeClasses } from "../../lib/mergeClasses";
import type { AppSettings, ServerConfig } from "../../lib/records";
import { SESSION_LOOKS, type SessionStatus } from "../../lib/statusLooks";
import { OutputWriter } from "./outputWriter";
import { InputQueue } from "./inputQueue";
import { terminalOutput } from "./outputRouter";
import { loadRenderer } from "./terminalRenderer";
import { replayAlone } from "./replayAlone";
import { newSessionId } from "./sessionIds";
import { connectingState, nextPaneState, startFailedState, type PaneState } from "./sessionStatus";
import { ToolbarButton } from "./ToolbarButton";
import {
  HOST_FONT_STACK,
  SHOW_CURSOR,
  bannerLines,
  connectionErrorLines,
  cursorKeySequence,
  initialFontSize,
  scrollbackLines,
  startFailureText,
  terminalOptions,
  zoomedFontSize,
} from "./terminalConfig";

export type PaneStatus = SessionStatus;

// What the workspace may ask of a pane (its session bar's clear button).
export interface TerminalPaneHandle {
  clear(): void;
}

export interface TerminalPaneProps {
  tabId: string;
  server: ServerConfig;
  settings: AppSettings;
  searchQuery: string;
  onTitleChange?: (title: string) => void;
  isActive: boolean;
  ref?: Ref<TerminalPaneHandle>;
}

// One start of the pane: its terminal, its backend session and what has to be undone.
interface Start {
  term: XTerm;
  input: InputQueue;
  fit: FitAddon;
  search: SearchAddon;
  output: OutputWriter;
  sessionId: string;
  disposed: boolean;
  detach: (() => void) | null;
  // Set once the create call went out; settles (never rejects) when its reply is in.
  created: Promise<void> | null;
  cleanups: Array<() => void>;
}

const SEARCH_OPTIONS = { caseSensitive: false, wholeWord: false };

function fitQuietly(start: Start | null) {
  if (!start || start.disposed) return;
  try {
    start.fit.fit();
  } catch {
    // A host without a size (hidden, detached) cannot be fitted; the next fit will do.
  }
}

function bufferText(term: XTerm, last = Infinity): string {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = Math.max(0, buffer.length - last); i < buffer.length; i += 1) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n");
}

function teardown(start: Start) {
  if (start.disposed) return;
  start.disposed = true;
  start.input.close();
  for (const undo of start.cleanups) undo();
  start.detach?.();
  start.output.close();
  // A create still waiting can only be undone once its session exists; the id is this start's
  // own, so the close cannot reach a newer session.
  if (start.created) {
    void start.created.then(() => BackendClient.closePtySession(start.sessionId).catch(() => undefined));
  }
  start.term.dispose();
}

export function TerminalPane({ tabId, server, settings, searchQuery, onTitleChange, isActive, ref }: TerminalPaneProps) {
  const [fontSize, setFontSize] = useState(() => initialFontSize(settings));
  const [{ status, text: statusText }, setPaneState] = useState<PaneState>({
    status: "connecting",
    text: "Initializing secure PTY session...",
  });
  const [copied, setCopied] = useState(false);
  const [restarts, setRestarts] = useState(0);

  const hostRef = useRef<HTMLDivElement>(null);
  const currentRef = useRef<Start | null>(null);
  // Every step of a start reads the latest properties when it runs.
  const serverRef = useRef(server);
  serverRef.current = server;
  const onTitleRef = useRef(onTitleChange);
  onTitleRef.current = onTitleChange;
  const activeRef = useRef(isActive);
  activeRef.current = isActive;

  const fontPreference = settings.terminal_font;
  const scrollback = scrollbackLines(settings);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const srv = serverRef.current;
    // What this start's pill shows; a superseded start changes nothing.
    let shown = connectingState(srv);
    const show = (next: PaneState) => {
      if (start.disposed || next === shown) return;
      shown = next;
      setPaneState(next);
    };
    setPaneState(shown);

    const term = new XTerm(terminalOptions(fontSize, fontPreference, scrollback));
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(new WebLinksAddon((event, uri) => {
      event.preventDefault();
      BackendClient.openExternalLink(uri);
    }));
    // Hyperlinks the remote prints (OSC 8) go the same way as plain links: to the system's
    // browser, never a window of this page and never a browser dialog. Their text need not be
    // their address, so the address shows as the host's tooltip while the pointer is on it.
    term.options.linkHandler = {
      activate: (event, uri) => {
        event.preventDefault();
        BackendClient.openExternalLink(uri);
      },
      hover: (_event, uri) => {
        host.title = uri;
      },
      leave: () => {
        host.removeAttribute("title");
      },
    };
    term.open(host);
    const renderer = loadRenderer(term);

    const sessionId = newSessionId(tabId);
    const start: Start = {
      term,
      input: new InputQueue({
        write: (data) => BackendClient.sendTerminalInput(sessionId, data),
        resize: (cols, rows) => BackendClient.resizePtySession(sessionId, cols, rows),
        onWriteFailure: (error) => console.error("Failed to write to terminal PTY stdin:", error),
      }),
      fit,
      search,
      output: new OutputWriter({ write: (data, parsed) => term.write(data, parsed) }),
      sessionId,
      disposed: false,
      detach: null,
      created: null,
      cleanups: [],
    };

    term.write(SHOW_CURSOR);
    term.focus();
    fitQuietly(start);

    // Tab stays in the terminal: the shell completes, the focus never moves on.
    term.attachCustomKeyEventHandler((event) => {
      if (event.key !== "Tab") return true;
      event.preventDefault();
      event.stopPropagation();
      if (event.type === "keydown") start.input.send("\t", false);
      return false;
    });
    const onHostKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      event.preventDefault();
      event.stopPropagation();
      term.focus();
      start.input.send("\t", false);
    };
    host.addEventListener("keydown", onHostKeyDown);
    start.cleanups.push(() => host.removeEventListener("keydown", onHostKeyDown));

    document.fonts?.ready.then(() => fitQuietly(start)).catch(() => undefined);

    currentRef.current = start;
    // The WebGL renderer draws no text nodes: the browser tests read the terminal through this.
    Object.defineProperty(host, "vcTerminal", {
      configurable: true,
      value: {
        text: () => bufferText(term),
        size: () => ({ cols: term.cols, rows: term.rows }),
        selection: () => term.getSelection(),
        viewportY: () => term.buffer.active.viewportY,
        lastLines: (n: number) => bufferText(term, n).split("\n"),
        type: (text: string) => term.input(text, true),
        options: () => ({ ...term.options }),
        renderer,
        find: (query: string) => search.findNext(query, SEARCH_OPTIONS),
        // Output written so far: calls into xterm and code units (this start's only).
        writes: () => ({ calls: start.output.writes, units: start.output.written }),
        // The window's benchmark: xterm alone fed `chunks` as this pane is, in milliseconds.
        replayAlone: (chunks: string[]) =>
          replayAlone(host.querySelector(".xterm") ?? host, term.options, { cols: term.cols, rows: term.rows }, renderer(), chunks),
      },
    });
    start.cleanups.push(() => delete (host as { vcTerminal?: unknown }).vcTerminal);
    for (const line of bannerLines(srv)) term.writeln(line);

    const subscriptions: IDisposable[] = [
      term.onData((data) => start.input.send(data, true)),
      term.onResize(({ cols, rows }) => start.input.resize(cols, rows)),
    ];
    start.cleanups.push(() => subscriptions.forEach((s) => s.dispose()));

    const fail = (error: unknown) => {
      if (start.disposed) return;
      const text = startFailureText(error);
      show(startFailedState(text));
      start.output.flush();
      for (const line of connectionErrorLines(text)) term.writeln(line);
    };

    (async () => {
      let detach: () => void;
      try {
        detach = await terminalOutput.attach(start.sessionId, (data, session) => {
          const held = start.output.push(data);
          if (session) {
            const was = shown.status;
            show(nextPaneState(shown, session));
            if (was !== "connected" && shown.status === "connected") {
              const current = serverRef.current;
              onTitleRef.current?.(`${current.username}@${current.name}`);
            }
          }
          return held;
        });
      } catch (error) {
        fail(error);
        return;
      }
      if (start.disposed) {
        detach();
        return;
      }
      start.detach = detach;
      const reply = BackendClient.createPtySession(start.sessionId, serverRef.current.id, term.cols, term.rows, "bash");
      start.created = reply.then(
        () => undefined,
        () => undefined,
      );
      try {
        await reply;
      } catch (error) {
        fail(error);
        return;
      }
      // The session runs; the pill says "connected" only once its login has succeeded.
      if (start.disposed) return;
      start.output.flush();
      term.write(SHOW_CURSOR);
    })();

    return () => {
      teardown(start);
      if (currentRef.current === start) currentRef.current = null;
    };
    // The callback's identity is part of what restarts the pane, as is the reconnect counter.
  }, [tabId, fontSize, fontPreference, scrollback, onTitleChange, restarts]);

  // Fits while active: 50 ms after becoming active, and on every size change of the host.
  useEffect(() => {
    if (!isActive) return;
    const host = hostRef.current;
    const timer = window.setTimeout(() => fitQuietly(currentRef.current), 50);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => fitQuietly(currentRef.current));
    if (host) observer?.observe(host);
    const onWindowFocus = () => currentRef.current?.term.focus();
    window.addEventListener("focus", onWindowFocus);
    return () => {
      window.clearTimeout(timer);
      observer?.disconnect();
      window.removeEventListener("focus", onWindowFocus);
    };
  }, [isActive]);

  useEffect(() => {
    if (searchQuery === "") return;
    currentRef.current?.search.findNext(searchQuery, SEARCH_OPTIONS);
  }, [searchQuery]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 1500);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const clear = useCallback(() => {
    const start = currentRef.current;
    if (!start) return;
    start.output.flush();
    start.term.clear();
    start.term.write(SHOW_CURSOR);
    start.input.send("\f", false);
  }, []);

  useImperativeHandle(ref, () => ({ clear }), [clear]);

  const moveCursor = (direction: "left" | "right") => {
    const start = currentRef.current;
    if (!start) return;
    start.term.focus();
    // Sent once, straight to the session: handing it to the terminal as input as well would
    // move the shell's cursor twice per press.
    const sequence = cursorKeySequence(direction, start.term.modes.applicationCursorKeysMode);
    start.input.send(sequence, false);
  };

  const copy = () => {
    const text = currentRef.current?.term.getSelection() ?? "";
    if (text === "") return;
    navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(true);
  };

  const zoom = (step: -1 | 1) => setFontSize((size) => zoomedFontSize(size, step));

  const focusTerminal = () => currentRef.current?.term.focus();

  return (
    <div className="flex h-full min-h-0 w-full min-w-0 select-none flex-col bg-[#0a0f1d]" data-testid="terminal-pane">
      <div
        className="vc-pane-header flex shrink-0 items-center justify-between gap-3 border-b border-border-subtle bg-[#0f172a] px-3 py-1.5 text-caption text-secondary"
        data-testid="terminal-pane-header"
      >
        <div className="flex min-w-0 items-center gap-2 overflow-hidden">
          <Terminal className="h-3.5 w-3.5 shrink-0 text-[#38bdf8]" aria-hidden="true" />
          <span className="min-w-[3rem] truncate font-mono text-primary" title={`${server.username}@${server.host}`}>
            {server.username}@{server.host}
          </span>
          <StatusPill status={status} text={statusText} />
          {status === "connected" && (
            <span
              className="inline-flex shrink-0 items-center gap-1 rounded border border-emerald-500/40 bg-emerald-500/10 px-1.5 py-px text-[10px] text-emerald-400"
              title="Internet: Online"
            >
              <Globe className="h-3 w-3" aria-hidden="true" />
              <span className="vc-collapsible">Internet: Online</span>
            </span>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          <div className="flex items-center overflow-hidden rounded border border-border-subtle">
            <button
              type="button"
              title="Move cursor left"
              aria-label="Move cursor left"
              className="inline-flex h-6 items-center gap-1 px-1.5 hover:bg-white/5 hover:text-primary"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => moveCursor("left")}
            >
              <ArrowLeft className="h-3 w-3" aria-hidden="true" />
              <span className="vc-collapsible">Left</span>
            </button>
            <span className="h-4 w-px bg-border-subtle" aria-hidden="true" />
            <button
              type="button"
              title="Move cursor right"
              aria-label="Move cursor right"
              className="inline-flex h-6 items-center gap-1 px-1.5 hover:bg-white/5 hover:text-primary"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => moveCursor("right")}
            >
              <span className="vc-collapsible">Right</span>
              <ArrowRight className="h-3 w-3" aria-hidden="true" />
            </button>
          </div>
          <Rule />
          <ToolbarButton iconOnly title="Decrease font size" onClick={() => zoom(-1)}>
            <ZoomOut className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <span className="min-w-[2.25rem] text-center font-mono text-[10px] tabular-nums" data-testid="terminal-font-size">
            {fontSize}px
          </span>
          <ToolbarButton iconOnly title="Increase font size" onClick={() => zoom(1)}>
            <ZoomIn className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <Rule />
          <ToolbarButton title="Copy selected text" onClick={copy}>
            {copied ? (
              <Check className="h-3.5 w-3.5 text-emerald-400" aria-hidden="true" />
            ) : (
              <Copy className="h-3.5 w-3.5" aria-hidden="true" />
            )}
            <span className="vc-collapsible">{copied ? "Copied" : "Copy"}</span>
          </ToolbarButton>
          <ToolbarButton title="Clear terminal buffer (Ctrl+L)" onClick={clear}>
            <Trash className="h-3.5 w-3.5" aria-hidden="true" />
            <span className="vc-collapsible">Clear</span>
          </ToolbarButton>
          <ToolbarButton
            title="Reconnect SSH session"
            // Once the session is over, the way to a new one stands out.
            className={mergeClasses("text-[#38bdf8] hover:text-[#7dd3fc]", (status === "ended" || status === "error") && "ring-1 ring-[#38bdf8]/60")}
            onClick={() => setRestarts((n) => n + 1)}
          >
            <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
            <span className="vc-collapsible">Reconnect</span>
          </ToolbarButton>
        </div>
      </div>
      <div
        ref={hostRef}
        className="min-h-0 flex-1 cursor-text overflow-hidden bg-[#0a0f1d] p-2"
        style={{ fontFamily: HOST_FONT_STACK, letterSpacing: 0 }}
        onMouseDown={focusTerminal}
        onClick={focusTerminal}
        data-testid="terminal-host"
      />
    </div>
  );
}

function StatusPill({ status, text }: { status: PaneStatus; text: string }) {
  const look = SESSION_LOOKS[status];
  return (
    <span
      className="inline-flex min-w-[5rem] items-center gap-1.5 rounded-full border border-white/10 bg-white/5 px-2 py-px text-[10px]"
      role="status"
      title={text}
      data-status={status}
    >
      <span className={mergeClasses("inline-flex h-1.5 w-1.5 shrink-0 rounded-full", look.dot)} aria-hidden="true" />
      <span className={mergeClasses("truncate font-medium", look.text)}>{text}</span>
    </span>
  );
}

function Rule() {
  return <span className="mx-0.5 h-4 w-px bg-border-subtle" aria-hidden="true" />;
}
