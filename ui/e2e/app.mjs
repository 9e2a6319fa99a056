// Earlier helper names, kept while tests written against them move to harness.mjs (the fixture
// and the page helpers every browser test uses now).
import { watchPage } from "./browser.mjs";
import { pageHooks } from "./harness.mjs";

export { artifactsDir, nextDialog, onlineText, screenshot } from "./harness.mjs";

export async function openApp(browser, world, { colorScheme = "dark" } = {}) {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(pageHooks, { held: false });
  const watch = await watchPage(page, world.origin);
  await page.goto(`${world.origin}/`);
  return {
    page,
    finish: watch.finish,
    recorded: () => page.evaluate(() => window.__vc_recorded()),
  };
}

// The splash has run its time and gone.
export async function afterSplash(page) {
  await page.getByRole("status", { name: "Application loading" }).waitFor({ state: "detached" });
}
