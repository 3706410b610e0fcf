// The browser check: headless Chromium, driven by puppeteer-core, loads a
// page from a server on 127.0.0.1 that imports the staged package and runs
// the Node tests' checks (checks.mjs): every round-to-nearest vector and the
// library's outputs for random inputs, in each engine and layout. Fails on
// any mismatch, on any error in the page, or if the kernel did not load.
// Then the README's browser example, where the pages have it.
//   node browser.mjs        (the environment of the ctest js_browser)
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { join, dirname, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { need, packageDir } from "./support.mjs";
import { readmeBlock } from "./readme_blocks.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const puppeteer = createRequire(join(need("TRELVANE_JS_DEV"), "package.json"))("puppeteer-core");
const chromium = need("TRELVANE_CHROMIUM");

const page = `<!doctype html><meta charset="utf-8"><title>trelvane check</title>
<script type="module">
import * as trelvane from "/package/index.mjs";
import { vectorCheck, differentialCheck } from "/test/checks.mjs";
try {
  const engine = await trelvane.ready;
  const vectors = vectorCheck(trelvane, await (await fetch("/data/vectors.txt")).text());
  const bytes = new Uint8Array(await (await fetch("/data/differential.bin")).arrayBuffer());
  const differential = differentialCheck(trelvane, bytes);
  window.result = { engine, many: trelvane.engines().many, vectors, differential, userAgent: navigator.userAgent };
} catch (e) {
  window.result = { error: String(e && e.stack || e) };
}
</script>`;
const example = readmeBlock("trelvane_browser.html");
const printed = readmeBlock("trelvane_node.out");

// Files by URL path: fixed roots only, no path outside them.
const roots = { "/package/": packageDir, "/test/": here, "/readme/node_modules/trelvane/": packageDir };
const data = { "/data/vectors.txt": need("TRELVANE_JS_VECTORS"), "/data/differential.bin": need("TRELVANE_JS_DIFFERENTIAL") };
const types = { ".mjs": "text/javascript", ".js": "text/javascript", ".html": "text/html", ".txt": "text/plain" };
function file(path) {
  if (data[path]) return data[path];
  for (const [prefix, root] of Object.entries(roots)) {
    if (!path.startsWith(prefix)) continue;
    const full = normalize(join(root, decodeURIComponent(path.slice(prefix.length))));
    if (full.startsWith(root + sep) && existsSync(full)) return full;
  }
  return null;
}
const server = createServer((req, res) => {
  const path = new URL(req.url, "http://127.0.0.1").pathname;
  let body = null;
  if (path === "/favicon.ico") {
    res.writeHead(204).end();
    return;
  }
  if (path === "/check.html") body = page;
  else if (path === "/readme/trelvane_browser.html" && example) body = example;
  else if (file(path)) body = readFileSync(file(path));
  if (body === null) {
    res.writeHead(404).end();
    return;
  }
  const ext = path.slice(path.lastIndexOf("."));
  res.writeHead(200, { "content-type": types[ext] ?? "application/octet-stream" }).end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const failures = [];
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
  timeout: 60000,
});
try {
  const tab = await browser.newPage();
  tab.on("pageerror", (e) => failures.push(`page error: ${e.message}`));
  tab.on("console", (m) => m.type() === "error" && failures.push(`console: ${m.text()}`));
  await tab.goto(`${origin}/check.html`);
  await tab.waitForFunction("window.result !== undefined", { timeout: 90000 });
  const result = await tab.evaluate(() => window.result);
  if (result.error) failures.push(`the check threw: ${result.error}`);
  else {
    console.log(`${result.userAgent}: engine ${result.engine}`);
    if (result.engine !== "wasm-simd" || result.many !== "wasm-simd") failures.push(`the kernel did not load (${result.engine})`);
    for (const m of [...result.vectors, ...result.differential]) failures.push(m);
  }
  if (example && printed) {
    await tab.goto(`${origin}/readme/trelvane_browser.html`);
    await tab.waitForFunction('document.getElementById("out").textContent !== ""', { timeout: 30000 });
    const shown = await tab.evaluate(() => document.getElementById("out").textContent);
    const want = printed.split("\n")[0];
    if (shown !== want) failures.push(`the README's browser example shows ${JSON.stringify(shown)}, not ${JSON.stringify(want)}`);
    else console.log("the README's browser example: ok");
  } else {
    console.log("the README's browser example: not in the pages, not run");
  }
} finally {
  await browser.close();
  server.close();
}
if (failures.length) {
  console.log(failures.slice(0, 20).join("\n"));
  console.log(`browser check: ${failures.length} failures`);
  process.exit(1);
}
console.log("browser check: every vector and every differential case matched");
