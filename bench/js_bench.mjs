// The JavaScript benchmark: the package in Node and in headless Chromium,
// side by side in one run, against a plain JavaScript loop and against the
// native library and engine on the same machine. Prints the table of
// docs/javascript.md, with each target met or missed.
//   cmake --workflow --preset wasm    (the package, the dev packages)
//   node bench/js_bench.mjs [BUILD_DIR] [--quick]     (default build/wasm;
//                                     builds trelvane_js_bench_native there)
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { cpus, loadavg } from "node:os";
import { measure } from "./js_bench_core.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const quick = args.includes("--quick");
const build = resolve(args.find((a) => !a.startsWith("--")) ?? join(here, "../build/wasm"));
const packageDir = join(build, "js/package");
const chromium = execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();

execFileSync("cmake", ["--build", build, "--target", "trelvane_js_bench_native"], { stdio: "ignore" });
// "ns": the library, or the engine's baseline (128-bit) kernels; "best":
// its best kernels here.
const nativeLines = execFileSync(join(build, "js/trelvane_js_bench_native"), { encoding: "utf8" }).trim().split("\n")
  .map((l) => JSON.parse(l));
const native = Object.fromEntries(nativeLines.map((r) => [r.case, r.ns ?? r.name]));
const nativeBest = Object.fromEntries(nativeLines.map((r) => [r.case, r.best]));

const trelvane = await import(pathToFileURL(join(packageDir, "index.mjs")).href);
await trelvane.ready;
const nodeRows = measure(trelvane, { quick });

// The same in Chromium, from a server on 127.0.0.1.
const files = { "/package/index.mjs": join(packageDir, "index.mjs"), "/bench/js_bench_core.mjs": join(here, "js_bench_core.mjs") };
const page = `<!doctype html><meta charset="utf-8"><script type="module">
import * as trelvane from "/package/index.mjs";
import { measure } from "/bench/js_bench_core.mjs";
await trelvane.ready;
window.rows = measure(trelvane, { quick: ${quick} });
window.agent = navigator.userAgent + (crossOriginIsolated ? "" : " (timer coarse: not isolated)");
</script>`;
// Cross-origin isolated, so that performance.now() has its fine resolution.
const isolated = { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" };
const server = createServer((req, res) => {
  const path = new URL(req.url, "http://127.0.0.1").pathname;
  if (path === "/") res.writeHead(200, { ...isolated, "content-type": "text/html" }).end(page);
  else if (files[path]) res.writeHead(200, { ...isolated, "content-type": "text/javascript" }).end(readFileSync(files[path]));
  else res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const puppeteer = createRequire(join(build, "js/dev/package.json"))("puppeteer-core");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
let browserRows;
let agent;
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction("window.rows !== undefined", { timeout: 600000, polling: 1000 });
  [browserRows, agent] = await tab.evaluate(() => [window.rows, window.agent]);
} finally {
  await browser.close();
  server.close();
}

const f = (v, d = 2) => v.toFixed(d);
const targets = {
  "call 1": ["package / plain <= 1.2", (r) => r.package / r.plain <= 1.2],
  "call 100": ["package / plain <= 1.2", (r) => r.package / r.plain <= 1.2],
  "1-D 1000000": ["package / plain <= 1.1", (r) => r.package / r.plain <= 1.1],
  tick: ["package / plain <= 3", (r) => r.package / r.plain <= 3],
};
console.log(`Node ${process.version}; ${agent.match(/HeadlessChrome\/\S+/)?.[0] ?? agent}; native: baseline kernels, best ${native.kernels}; ` +
  `${cpus()[0].model}; load ${loadavg().map((l) => l.toFixed(2)).join(" ")}\n`);
console.log("| case | unit | native | native best | Node package | Node plain | Node ratio | Chromium package | Chromium plain | Chromium ratio | target | met |");
console.log("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |");
for (let i = 0; i < nodeRows.length; i++) {
  const n = nodeRows[i];
  const b = browserRows[i];
  const many = n.case.startsWith("many");
  const crossover = n.case.startsWith("crossover");
  const unit = n.case.startsWith("call") || n.case === "tick" ? "ns/call" : "ns/element";
  const nat = native[n.case];
  let target = "";
  let met = "";
  if (targets[n.case]) {
    target = targets[n.case][0];
    met = [n, b].map((r) => (targets[n.case][1](r) ? "yes" : "MISSED")).join(" / ");
  } else if (many) {
    const faster = n.case.endsWith("rows") ? 2.5 : 3;
    target = `plain / package >= ${faster}; package / native <= 1.5`;
    met = [n, b].map((r) => (r.plain / r.package >= faster && r.package / nat <= 1.5 ? "yes" : "MISSED")).join(" / ");
  } else if (crossover) {
    target = "(wasm vs js engine)";
  }
  const ratio = (r) => (many || crossover ? `${f(r.plain / r.package)}x faster` : `${f(r.package / r.plain)}`);
  const best = nativeBest[n.case];
  console.log(`| ${n.case} | ${unit} | ${nat === undefined ? "" : f(nat, 3)} | ${best === undefined ? "" : f(best, 3)} | ${f(n.package, 3)} | ${f(n.plain, 3)} | ${ratio(n)} | ` +
    `${f(b.package, 3)} | ${f(b.plain, 3)} | ${ratio(b)} | ${target} | ${met} |`);
}
