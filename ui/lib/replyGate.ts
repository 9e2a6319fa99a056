import { useRef } from "react";

// Decides whether a reply may still be applied: it must belong to what is on screen now (the
// scope: server, path, query…) and be newer than the last reply applied. Each call takes a ticket
// when it starts and asks accept(ticket) when it answers.
export class ReplyGate {
  private issued = 0;
  private applied = 0;
  private floor = 0;

  issue(): number {
    this.issued += 1;
    return this.issued;
  }

  // Drops every reply whose call started before now: what is on screen has changed.
  invalidate(): void {
    this.floor = this.issued;
  }

  accept(ticket: number): boolean {
    if (ticket <= this.floor || ticket <= this.applied) return false;
    this.applied = ticket;
    return true;
  }

  // True while no call issued after this one was invalidated away; does not mark it applied. For
  // replies that do not replace one another (each call's own outcome, e.g. an action's result).
  isCurrent(ticket: number): boolean {
    return ticket > this.floor;
  }
}

// One gate per component, invalidated whenever `scope` changes (compared with Object.is) and when
// the component goes away, so no reply of an earlier server or query ever reaches the screen.
export function useReplyGate(scope: unknown): ReplyGate {
  const gate = useRef<ReplyGate | null>(null);
  const lastScope = useRef<unknown>(scope);
  if (gate.current === null) gate.current = new ReplyGate();
  if (!Object.is(lastScope.current, scope)) {
    lastScope.current = scope;
    gate.current.invalidate();
  }
  return gate.current;
}
