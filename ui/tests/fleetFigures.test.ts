import { describe, expect, it } from "vitest";
import { cardFigures, countLine, percentText } from "../components/FleetDashboard";
import type { LiveMetrics } from "../lib/records";

const SAMPLE = { cpu_percent: 49.5, ram_percent: 0.4, disk_percent: 99.5 } as LiveMetrics;

describe("fleet card figures", () => {
  it.each([
    [49.5, "50%"],
    [0.4, "0%"],
    [0.5, "1%"],
    [99.49, "99%"],
    [100, "100%"],
  ])("prints %s as %s", (value, text) => {
    expect(percentText(value)).toBe(text);
  });

  it.each([
    ["connected", SAMPLE, { cpu: "50%", ram: "0%", disk: "100%" }],
    ["connected", undefined, { cpu: "—", ram: "—", disk: "—" }],
    ["offline", SAMPLE, { cpu: "—", ram: "—", disk: "—" }],
    ["reconnecting", SAMPLE, { cpu: "—", ram: "—", disk: "—" }],
    ["bogus", SAMPLE, { cpu: "—", ram: "—", disk: "—" }],
  ])("status %s with sample %o", (status, sample, figures) => {
    expect(cardFigures(status, sample)).toEqual(figures);
  });

  it("counts one server and the rest in their own words", () => {
    expect([0, 1, 3].map(countLine)).toEqual(["0 configured servers", "1 configured server", "3 configured servers"]);
  });
});
