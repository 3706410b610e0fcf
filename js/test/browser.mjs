// The browser check: headless Chromium, driven by puppeteer-core, loads a
// page from a server on 127.0.0.1 that imports the staged package and runs
// the Node tests' checks (checks.mjs): every round-to-nearest vector and the
// library's outputs for random inputs, in each engine and layout. Fails on
// any mismatch, on any error in the page, or if the kernel did not load.
// Then the pages' example for a page, in a folder with the package under
// node_modules, served by the static server of the pages' trelvane_serve.sh
// line (on a free port instead of its 8000).
//   node browser.mjs        (the environment of the ctest js_browser)
import { createServer } from "node:http";
import { spawn } from "node:child_process";
import { readFileSync, existsSync, cpSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join, dirname, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";
import { need, packageDir } from "./support.mjs";
import { readmeBlock } from "./readme_blocks.mjs";

const here = dirname(fileURLToPath(import.meta.url));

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
const serve = readmeBlock("trelvane_serve.sh");
if (!example || !printed || !serve) throw new Error("no trelvane_browser.html, trelvane_node.out or trelvane_serve.sh in the pages");

// Files by URL path: fixed roots only, no path outside them.
const roots = { "/package/": packageDir, "/test/": here };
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

// The page example in its folder, served by the pages' command on a free
// port; returns what the page shows.
async function servedExample(tab) {
  const folder = join(need("TRELVANE_JS_WORK"), "served");
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  cpSync(packageDir, join(folder, "node_modules/trelvane"), { recursive: true });
  writeFileSync(join(folder, "trelvane_browser.html"), example);
  const free = createServer();
  await new Promise((resolve) => free.listen(0, "127.0.0.1", resolve));
  const port = free.address().port;
  await new Promise((resolve) => free.close(resolve));
  const line = serve.split("\n").find((l) => l.trim() && !l.startsWith("#"));
  const [command, ...args] = line.trim().split(/\s+/).map((w) => (w === "8000" ? String(port) : w));
  const pages = spawn(command, args, { cwd: folder, stdio: "ignore" });
  try {
    const url = `http://127.0.0.1:${port}/trelvane_browser.html`;
    for (let i = 0; ; i++) {
      const ok = await fetch(url).then((r) => r.ok, () => false);
      if (ok) break;
      if (i === 100) throw new Error(`${line}: the page is not served at ${url}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await tab.goto(url);
    await tab.waitForFunction('document.getElementById("out").textContent !== ""', { timeout: 30000 });
    return await tab.evaluate(() => document.getElementById("out").textContent);
  } finally {
    pages.kill();
  }
}

const failures = [];
const browser = await launchChromium();
try {
  const tab = await browser.newPage();
  tab.on("pageerror", (e) => failures.push(`page error: ${e.message}`));
  // (A static server has no favicon.ico: the browser's own request for it is no error of the page.)
  tab.on("console", (m) => m.type() === "error" && !/\/favicon\.ico$/.test(m.location().url ?? "") &&
    failures.push(`console: ${m.text()} (${m.location().url})`));
  await tab.goto(`${origin}/check.html`);
  await tab.waitForFunction("window.result !== undefined", { timeout: 90000 });
  const result = await tab.evaluate(() => window.result);
  if (result.error) failures.push(`the check threw: ${result.error}`);
  else {
    console.log(`${result.userAgent}: engine ${result.engine}`);
    if (result.engine !== "wasm-simd" || result.many !== "wasm-simd") failures.push(`the kernel did not load (${result.engine})`);
    for (const m of [...result.vectors, ...result.differential]) failures.push(m);
  }
  const shown = await servedExample(tab);
  const want = printed.split("\n")[0];
  if (shown !== want) failures.push(`the page example shows ${JSON.stringify(shown)}, not ${JSON.stringify(want)}`);
  else console.log("the page example, served by its static server: ok");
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
