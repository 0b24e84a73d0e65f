import preact from "@preact/preset-vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // The page runs in one known engine; the preload polyfill would only add weight.
    modulePreload: { polyfill: false },
  },
  // The native dev profile loads the page from exactly this address.
  server: {
    port: 1420,
    strictPort: true,
    host: "localhost",
  },
  test: {
    environment: "happy-dom",
    include: ["test/**/*.test.{ts,tsx,js}", "src/**/*.test.{ts,tsx}"],
  },
});
