// Earlier helper names, kept while tests written against them move to harness.mjs (App's
// openTerminal and openTab). Reaches the consoles of a saved server the way a user does: past the splash, the server in the
// sidebar (its detail view), then the sidebar's Terminal entry or one of the detail view's tabs.
async function openServer(page, origin, server) {
  await page.goto(`${origin}/`);
  await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: server.name }).click();
}

export async function openTerminal(page, origin, server) {
  await openServer(page, origin, server);
  await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
  await page.getByTestId("terminal-workspace").waitFor();
}

export async function openDetailTab(page, origin, server, label) {
  await openServer(page, origin, server);
  await page.getByRole("navigation", { name: "Server Tabs" }).getByRole("button", { name: label }).click();
}
