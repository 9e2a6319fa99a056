import { describe, expect, it } from "vitest";
import { SingleFlight } from "../lib/singleFlight";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("single flight", () => {
  it("joins a call for the same key while it waits and starts anew after it ends", async () => {
    const flight = new SingleFlight();
    const first = deferred();
    let starts = 0;
    const start = () => {
      starts += 1;
      return first.promise;
    };
    const a = flight.run("srv-1", start);
    const b = flight.run("srv-1", start);
    await Promise.resolve();
    expect(starts).toBe(1);
    expect(flight.busy("srv-1")).toBe(true);
    first.reject("ssh hung up");
    await Promise.all([a, b]);
    expect(flight.busy("srv-1")).toBe(false);
    await flight.run("srv-1", async () => {
      starts += 1;
    });
    expect(starts).toBe(2);
  });

  it("does not hold another server's call behind a hung one", async () => {
    const flight = new SingleFlight();
    const hung = deferred();
    void flight.run("srv-1", () => hung.promise);
    let ran = false;
    await flight.run("srv-2", async () => {
      ran = true;
    });
    expect(ran).toBe(true);
  });
});
