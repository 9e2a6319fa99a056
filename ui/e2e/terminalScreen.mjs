// Reaches the consoles of a saved server the way a user does: past the splash, the server in the
// sidebar, then the sidebar's Terminal entry.
export async function openTerminal(page, origin, server) {
  await page.goto(`${origin}/`);
  await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: server.name }).click();
  await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
  await page.getByTestId("terminal-workspace").waitFor();
}

export async function openDesktopTab(page, origin, server) {
  await page.goto(`${origin}/#harness/rdp/${encodeURIComponent(server.id)}`);
}
