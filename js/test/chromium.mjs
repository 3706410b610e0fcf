// Headless Chromium (TRELVANE_CHROMIUM) driven by puppeteer-core from
// js/dev's packages, as the browser tests launch it.
import { createRequire } from "node:module";
import { join } from "node:path";
import { need } from "./support.mjs";

export function launchChromium() {
  const puppeteer = createRequire(join(need("TRELVANE_JS_DEV"), "package.json"))("puppeteer-core");
  return puppeteer.launch({
    executablePath: need("TRELVANE_CHROMIUM"),
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
    timeout: 60000,
  });
}
