// A consumer bundled as users bundle it: esbuild (js/dev's lockfile) takes
// an app that imports the package by name (ESM, and a CommonJS one that
// requires it) from node_modules, into one file for Node and one for the
// browser (an IIFE in a page). Each prints the same bits as the package run
// without a bundler: one series, many through the kernel (which must have
// loaded), a Smoother.
//   node bundle.mjs        (the environment of the ctest js_bundle)
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { need, packageDir, trelvane } from "./support.mjs";

const dev = need("TRELVANE_JS_DEV");
const esbuild = createRequire(join(dev, "package.json"))("esbuild");
const work = join(need("TRELVANE_JS_WORK"), "bundle");
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
cpSync(packageDir, join(work, "node_modules/trelvane"), { recursive: true });
writeFileSync(join(work, "package.json"), JSON.stringify({ name: "app", private: true }));

// The app: what it computes, as text (hex bits), from the module t.
const probe = (t) => {
  const x = new Float32Array(4096).map((_, i) => Math.sin(i) * 1000 + (i % 13));
  const hex = (v) => Array.from(new Uint32Array(v.buffer, v.byteOffset, v.length), (b) => b.toString(16)).join("");
  const s = new t.Smoother({ series: 8 });
  s.push(x.subarray(0, 2048), 0.125);
  return [
    t.engines().many,
    hex(t.smooth(x, t.factor({ span: 9 }))),
    hex(t.smoothMany(x, 0.01, { series: 16, engine: "wasm" })),
    hex(s.push(x.subarray(2048), 0.25)),
  ].join("\n");
};
writeFileSync(join(work, "app.mjs"), `import * as t from "trelvane";
await t.ready;
const probe = ${probe};
globalThis.report(probe(t));
`);
writeFileSync(join(work, "app.cjs"), `const t = require("trelvane");
const probe = ${probe};
t.ready.then(() => globalThis.report(probe(t)));
`);
await trelvane.ready;
const want = probe(trelvane);
if (!want.startsWith("wasm-simd\n")) throw new Error(`the kernel did not load: ${want.split("\n")[0]}`);

const failures = [];
const check = (what, got) => {
  if (got === want) console.log(`${what}: the package's bits`);
  else failures.push(`${what}: ${JSON.stringify(got.slice(0, 200))} is not ${JSON.stringify(want.slice(0, 200))}`);
};

const build = (entry, platform, format, outfile) =>
  esbuild.buildSync({ entryPoints: [join(work, entry)], bundle: true, platform, format, outfile: join(work, outfile),
    target: "es2022", logLevel: "warning", absWorkingDir: work });
build("app.mjs", "node", "esm", "node-esm.mjs");
build("app.cjs", "node", "cjs", "node-cjs.cjs");
build("app.mjs", "browser", "esm", "browser.mjs");
for (const file of ["node-esm.mjs", "node-cjs.cjs"]) {
  rmSync(join(work, "node_modules"), { recursive: true, force: true }); // the bundle alone, no package beside it
  const out = execFileSync(process.execPath, ["-e", `globalThis.report = (s) => process.stdout.write(s); import(${JSON.stringify(join(work, file))});`],
    { cwd: work, encoding: "utf8" });
  check(`esbuild, Node, ${file}`, out);
}

const page = `<!doctype html><meta charset="utf-8"><script>window.report = (s) => { window.result = s; };</script>
<script type="module" src="/browser.mjs"></script>`;
const server = createServer((req, res) => {
  const path = new URL(req.url, "http://127.0.0.1").pathname;
  if (path === "/") res.writeHead(200, { "content-type": "text/html" }).end(page);
  else if (path === "/browser.mjs") res.writeHead(200, { "content-type": "text/javascript" }).end(readFileSync(join(work, "browser.mjs")));
  else res.writeHead(404).end();
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await launchChromium();
try {
  const tab = await browser.newPage();
  tab.on("pageerror", (e) => failures.push(`page error: ${e.message}`));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction("window.result !== undefined", { timeout: 60000 });
  check("esbuild, Chromium, browser.mjs", await tab.evaluate(() => window.result));
} finally {
  await browser.close();
  server.close();
}
if (failures.length) {
  console.log(failures.join("\n"));
  process.exit(1);
}
