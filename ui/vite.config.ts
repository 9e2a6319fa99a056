import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { vcManifest } from "./tools/vcManifest";

export default defineConfig({
  plugins: [react(), vcManifest()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2021",
    // Small font files travel inside the style sheet; the policy allows data: fonts for them.
    assetsInlineLimit: 4096,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The one style sheet is named after the page, like the app script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
    reporters: ["dot"],
    // A guard against hangs on a busy machine, not a speed requirement.
    testTimeout: 60_000,
  },
});
