// Reaches the terminal screen of a saved server the way a user does.
export async function openTerminal(page, origin, server) {
  await page.goto(`${origin}/#harness/terminal/${encodeURIComponent(server.id)}`);
}

export async function openDesktopTab(page, origin, server) {
  await page.goto(`${origin}/#harness/rdp/${encodeURIComponent(server.id)}`);
}
