import { describe, expect, it } from "vitest";
import type { AccessRecord } from "../lib/records";
import { filterAccessRecords, formatAccessDuration, isSampleHistory } from "../views/tabs/accessHistory";
import { scoreTone } from "../views/tabs/security";

function rec(id: string, kind: string, user: string, ip: string, method: string): AccessRecord {
  return { id, kind, user, ip, method, timestamp: "2026-12-01T10:00:00Z", success: true, duration_seconds: null } as AccessRecord;
}

const RECORDS = [
  rec("1", "login_success", "alice", "203.0.113.7", "publickey"),
  rec("2", "login_failed", "root", "198.51.100.23", "password"),
  rec("3", "sudo", "alice", "203.0.113.7", "sudo systemctl restart nginx"),
  rec("4", "logout", "alice", "203.0.113.7", "session closed"),
  rec("5", "port_scan", "-", "192.0.2.9", "probe"),
];

describe("access history", () => {
  it.each([
    [null, "-"],
    [undefined, "-"],
    [0, "-"],
    [45, "45s"],
    [720, "12m 0s"],
    [3700, "61m 40s"],
  ])("duration %s reads %s", (seconds, text) => {
    expect(formatAccessDuration(seconds)).toBe(text);
  });

  it.each([
    ["all", "", ["1", "2", "3", "4", "5"]],
    ["login_success", "", ["1"]],
    ["sudo", "", ["3"]],
    ["all", "   ", ["1", "2", "3", "4", "5"]],
    ["all", "113.7", ["1", "3", "4"]],
    ["all", "NGINX", ["3"]],
    ["login_failed", "alice", []],
    // The search is lower-cased but not trimmed.
    ["all", " root", []],
  ] as const)("kind %s and search %j keep %j", (kind, search, ids) => {
    expect(filterAccessRecords(RECORDS, kind, search).map((r) => r.id)).toEqual(ids);
  });
});

describe("the backend's fixed sample", () => {
  const sample = ["acc-1", "acc-2", "acc-3", "acc-4", "acc-5", "acc-6"].map((id) => rec(id, "sudo", "ubuntu", "x", "y"));
  it.each([
    ["the six sample records", sample, true],
    ["recorded events", RECORDS, false],
    ["nothing", [], false],
    ["five of them", sample.slice(0, 5), false],
    ["another order", [...sample].reverse(), false],
  ])("%s: %s", (_what, records, isSample) => {
    expect(isSampleHistory(records)).toBe(isSample);
  });
});

describe("security score colours", () => {
  it.each([
    [100, "ok"],
    [90, "ok"],
    [89, "warn"],
    [75, "warn"],
    [74, "crit"],
    [0, "crit"],
  ] as const)("score %i is %s", (score, tone) => {
    expect(scoreTone(score)).toBe(tone);
  });
});
