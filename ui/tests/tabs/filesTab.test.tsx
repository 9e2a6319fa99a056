// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileEntryItem } from "../../lib/records";
import { serverRecord } from "../serverRecord";

// Every listing waits until the test answers it.
type Pending = { dir: string; resolve: (v: FileEntryItem[]) => void };
const pending: Pending[] = [];
vi.mock("../../lib/backendClient", () => ({
  BackendClient: {
    listDirectory: (_serverId: string, dir: string) =>
      new Promise<FileEntryItem[]>((resolve) => pending.push({ dir, resolve })),
  },
}));
const { FilesTab } = await import("../../views/tabs/FilesTab");
const { makeQueryClient } = await import("../../lib/queryClient");

const server = serverRecord("a", { name: "Alpha" });
const entry = (dir: string, name: string): FileEntryItem => ({
  name,
  path: `${dir}/${name}`,
  is_dir: false,
  size: 1,
  permissions: "-rw-r--r--",
  owner: "ops",
  modified: "2026-01-01 00:00",
});

async function answer(dir: string, entries: FileEntryItem[]) {
  const at = pending.findIndex((p) => p.dir === dir);
  expect(at, `a waiting listing of ${dir}`).toBeGreaterThanOrEqual(0);
  const [call] = pending.splice(at, 1);
  await act(async () => {
    call!.resolve(entries);
    await vi.advanceTimersByTimeAsync(0);
  });
}
const pathField = () => screen.getByLabelText<HTMLInputElement>("Path");

describe("files tab path field", () => {
  beforeEach(() => {
    pending.length = 0;
    vi.useFakeTimers();
    render(
      <QueryClientProvider client={makeQueryClient()}>
        <FilesTab server={server} />
      </QueryClientProvider>,
    );
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("keeps what is being typed when the first listing lands late, and lists it on Enter", async () => {
    fireEvent.change(pathField(), { target: { value: "/srv/data" } });
    await answer("/home/ops", [entry("/home/ops", "notes.txt")]);
    expect(pathField().value).toBe("/srv/data");

    fireEvent.keyDown(pathField(), { key: "Enter" });
    await answer("/srv/data", [entry("/srv/data", "dump.sql")]);
    expect(pathField().value).toBe("/srv/data");
    expect(screen.getByTitle("dump.sql")).toBeTruthy();
  });

  it("follows the directory shown once a listing is asked for", async () => {
    await answer("/home/ops", [entry("/home/ops", "notes.txt")]);
    expect(pathField().value).toBe("/home/ops");
    fireEvent.click(screen.getByRole("button", { name: "Go up one folder" }));
    await answer("/home", []);
    expect(pathField().value).toBe("/home");
  });
});
