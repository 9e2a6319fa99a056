import { describe, expect, it } from "vitest";
import { ReplyGate } from "../lib/replyGate";

describe("ReplyGate", () => {
  it("applies replies in order and drops one overtaken by a newer call's reply", () => {
    const gate = new ReplyGate();
    const first = gate.issue();
    const second = gate.issue();
    expect(gate.accept(second)).toBe(true);
    expect(gate.accept(first)).toBe(false);
    expect(gate.accept(gate.issue())).toBe(true);
  });

  it("drops every reply whose call started before the scope changed", () => {
    const gate = new ReplyGate();
    const before = gate.issue();
    gate.invalidate();
    expect(gate.isCurrent(before)).toBe(false);
    expect(gate.accept(before)).toBe(false);
    const after = gate.issue();
    expect(gate.isCurrent(after)).toBe(true);
    expect(gate.accept(after)).toBe(true);
  });
});
