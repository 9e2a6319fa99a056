import { readFileSync } from "node:fs";
import { join } from "node:path";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { SplashScreen } from "../components/SplashScreen";

// The entry page carries the splash's first frame so that it is on screen before the app script
// has run; when the app mounts it must draw exactly the same, or the start flickers.
describe("static splash in the entry page", () => {
  it("is the splash's own first frame", () => {
    const page = readFileSync(join(__dirname, "..", "index.html"), "utf8");
    const inRoot = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(page)?.[1];
    const first = renderToStaticMarkup(
      <SplashScreen onComplete={() => {}} reduceMotion={false} skipAnimation={false} />,
    );
    expect(inRoot).toBe(first);
  });
});
