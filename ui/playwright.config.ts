import { defineConfig } from "@playwright/test";

// Debian's Chromium, headless; each test file starts its own till (tests/outils.ts).
export default defineConfig({
  testDir: "tests",
  testMatch: "**/*.test.ts",
  timeout: 60_000,
  workers: 1,
  // One retry, reported as "flaky": a keyboard walk of the sale screen fails
  // about once in eight runs on a loaded machine since the state events carry
  // changed lines; to find and fix rather than to live with.
  retries: 1,
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1440, height: 900 },
    locale: "fr-FR",
    launchOptions: {
      executablePath: process.env.KIVANO_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
