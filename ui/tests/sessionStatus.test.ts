import { describe, expect, it } from "vitest";
import type { TerminalSessionChange } from "../lib/records";
import { connectingState, nextPaneState, startFailedState, type PaneState } from "../views/terminal/sessionStatus";

const server = { username: "ops", host: "10.0.0.5", port: 2222 };
const connecting = connectingState(server);
const connected: PaneState = { status: "connected", text: "Connected (Live Shell)" };
const change = (state: TerminalSessionChange["state"], reason: string | null = null): TerminalSessionChange => ({ state, reason });

describe("pane status", () => {
  it("follows the session from its start to its end", () => {
    expect(connecting).toEqual({ status: "connecting", text: "Connecting to ops@10.0.0.5:2222..." });
    const cases: Array<[string, PaneState, TerminalSessionChange, PaneState]> = [
      ["the login succeeded", connecting, change("connected"), connected],
      ["the shell exited", connected, change("ended", "exit code 0"), { status: "ended", text: "Session closed - exit code 0" }],
      ["the shell exited with a code", connected, change("ended", "exit code 3"), { status: "ended", text: "Session closed - exit code 3" }],
      [
        "the login was refused",
        connecting,
        change("failed", "ops@10.0.0.5: Permission denied (publickey,password)."),
        { status: "error", text: "Connection failed: ops@10.0.0.5: Permission denied (publickey,password)." },
      ],
      [
        "the connection broke under a live shell",
        connected,
        change("failed", "Connection to 10.0.0.5 closed by remote host."),
        { status: "error", text: "Connection lost: Connection to 10.0.0.5 closed by remote host." },
      ],
      ["no reason came", connecting, change("failed"), { status: "error", text: "Connection failed: no reason given" }],
    ];
    for (const [what, shown, next, want] of cases) expect(nextPaneState(shown, next), what).toEqual(want);
  });

  it("keeps a session that is over as it ended", () => {
    const over = [{ status: "ended", text: "Session closed - exit code 0" }, startFailedState("Server not found")] as PaneState[];
    for (const shown of over) {
      for (const next of [change("connected"), change("ended", "exit code 1"), change("failed", "late")]) {
        expect(nextPaneState(shown, next)).toBe(shown);
      }
    }
  });
});
