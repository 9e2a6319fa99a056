// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { WindowsDesktopTab } from "../views/tabs/WindowsDesktopTab";
import { DEFAULT_APP_SETTINGS, type ServerConfig } from "../lib/records";

const server: ServerConfig = {
  id: "w1",
  name: "Win & Co",
  host: "win host&x=1",
  port: 22,
  username: "Jane Doe&co",
  auth_type: "password",
  key_path: null,
  group_name: null,
  color_tag: null,
  pinned: false,
  os_type: "windows",
  created_at: "2026-01-01T00:00:00Z",
  last_accessed_at: null,
};

const show = () => render(<WindowsDesktopTab server={server} settings={DEFAULT_APP_SETTINGS} sysInfo={null} metrics={null} />);

afterEach(cleanup);

describe("simulated Windows desktop tab", () => {
  it("links to the native client with host and user percent-encoded", () => {
    show();
    const link = screen.getByTitle("Open in Native Microsoft Remote Desktop");
    expect(link.getAttribute("href")).toBe(
      "rdp://full%20address=s:win%20host%26x%3D1:3389&username=s:Jane%20Doe%26co",
    );
    expect(link.getAttribute("target")).toBeNull();
  });

  it("toggles windows from the taskbar; Explorer only marks its button", () => {
    show();
    expect(screen.getByRole("dialog", { name: "Server Manager — Dashboard (Win & Co)" })).toBeTruthy();
    fireEvent.click(screen.getByTitle("Task Manager"));
    expect(screen.getByRole("dialog", { name: "Task Manager — Win & Co" })).toBeTruthy();
    expect(screen.getByText("4.2%")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Task Manager"));
    expect(screen.queryByRole("dialog", { name: "Task Manager — Win & Co" })).toBeNull();

    const explorer = screen.getByTitle("File Explorer");
    const windowsBefore = screen.getAllByRole("dialog").length;
    fireEvent.click(explorer);
    expect(explorer.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByRole("dialog")).toHaveLength(windowsBefore);
    fireEvent.click(explorer);
    expect(explorer.getAttribute("aria-pressed")).toBe("false");
  });

  it("answers PowerShell lines and keeps the history as text", () => {
    show();
    fireEvent.click(screen.getByTitle("Windows PowerShell"));
    const shell = screen.getByRole("dialog", { name: "Administrator: Windows PowerShell (Remote Session)" });
    const input = within(shell).getByLabelText("PowerShell input");
    fireEvent.change(input, { target: { value: "<b>ipconfig</b>" } });
    fireEvent.submit(input);
    expect(within(shell).getByText("<b>ipconfig</b>")).toBeTruthy();
    expect(within(shell).getByText(/Command executed successfully on Win & Co\. \(ExitCode: 0\)/)).toBeTruthy();
    fireEvent.change(input, { target: { value: "CLS" } });
    fireEvent.submit(input);
    expect(within(shell).queryByText(/Get-ComputerInfo/)).toBeNull();
  });

  it("keeps the clipboard dialog open on an empty paste and shows the notice otherwise", () => {
    show();
    fireEvent.click(screen.getByTitle("Sync Clipboard"));
    const dialog = screen.getByRole("dialog", { name: "Remote Windows Clipboard" });
    fireEvent.click(within(dialog).getByText("Paste into Windows Session"));
    expect(screen.getByRole("dialog", { name: "Remote Windows Clipboard" })).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Clipboard text"), { target: { value: "abc" } });
    fireEvent.click(within(dialog).getByText("Paste into Windows Session"));
    expect(screen.queryByRole("dialog", { name: "Remote Windows Clipboard" })).toBeNull();
    expect(screen.getByText("Clipboard synced to Windows session")).toBeTruthy();
  });
});
