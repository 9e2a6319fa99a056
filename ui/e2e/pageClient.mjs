// The UI's BackendClient as a script the tests evaluate in a served page, so calls made there go
// through the page's own bridge exactly as the app's do. Built from the source in memory; nothing
// lands in ui/dist.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function buildPageClient() {
  const result = await build({
    configFile: false,
    root: uiDir,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      target: "es2021",
      lib: { entry: join(uiDir, "lib", "backendClient.ts"), formats: ["iife"], name: "__vc_client" },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  const [output] = Array.isArray(result) ? result : [result];
  return output.output.find((chunk) => chunk.type === "chunk").code;
}
