// The package as a user gets it: `npm pack` holds only what a user needs;
// installed from the tarball, both entries (import and require) load by
// name and agree; the version is the library's; the declarations check
// with tsc against a consumer, ESM and CommonJS.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync, readFileSync, copyFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { need, packageDir } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const work = join(need("TRELVANE_JS_WORK"), "package");
const npm = need("TRELVANE_NPM");
const node = process.execPath;
const run = (cmd, args, cwd, input) => execFileSync(cmd, args, { cwd, encoding: "utf8", input, stdio: ["pipe", "pipe", "pipe"] });

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, "consumer"), { recursive: true });
const packed = JSON.parse(run(npm, ["pack", "--json", "--pack-destination", work], packageDir))[0];
const consumer = join(work, "consumer");
writeFileSync(join(consumer, "package.json"), JSON.stringify({ name: "consumer", private: true }));
run(npm, ["install", "--offline", "--no-audit", "--no-fund", "--ignore-scripts", join(work, packed.filename)], consumer);

test("npm pack: only what a user needs", () => {
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
    ["LICENSE", "README.md", "index.cjs", "index.d.cts", "index.d.ts", "index.mjs", "package.json"]);
  assert.equal(packed.name, "trelvane");
});

test("the version is the library's, in the module and in package.json", () => {
  const want = need("TRELVANE_JS_VERSION");
  assert.equal(packed.version, want);
  const fromModule = run(node, ["--input-type=module", "-e",
    'import { version } from "trelvane"; console.log(version)'], consumer).trim();
  assert.equal(fromModule, want);
});

test("no run-time dependencies, an exports map with declarations for import and for require", () => {
  const manifest = JSON.parse(readFileSync(join(consumer, "node_modules/trelvane/package.json"), "utf8"));
  assert.equal(manifest.dependencies, undefined);
  assert.deepEqual(manifest.exports["."], {
    import: { types: "./index.d.ts", default: "./index.mjs" },
    require: { types: "./index.d.cts", default: "./index.cjs" },
  });
});

test("the module loads nothing at run time: the kernel is in it", () => {
  for (const file of ["index.mjs", "index.cjs"]) {
    const text = readFileSync(join(consumer, "node_modules/trelvane", file), "utf8");
    assert.doesNotMatch(text, /\bfetch\(|XMLHttpRequest|import\.meta|\brequire\(|\bimport\(|\.wasm\b/, file);
    assert.match(text, /\b(var|const) WASM_HEX = "0061736d01000000[0-9a-f]+";/, file); // "\0asm", version 1
  }
});

test("import and require by name give the same module and the same bits", () => {
  const probe = `const x = new Float32Array(4096).map((_, i) => Math.sin(i) * 1e3);
const o = t.smoothMany(x, 0.01, { series: 8, layout: "time-major" });
const s = t.smooth(x, 0.3);
console.log(JSON.stringify([Object.keys(t).sort(), Array.from(new Uint32Array(o.buffer)).slice(-8), Array.from(new Uint32Array(s.buffer)).slice(-4)]));`;
  const esm = run(node, ["--input-type=module", "-e", `import * as t from "trelvane"; await t.ready; ${probe}`], consumer);
  const cjs = run(node, ["-e", `const t = require("trelvane"); t.ready.then(() => { ${probe} });`], consumer);
  assert.equal(esm, cjs);
  assert.deepEqual(JSON.parse(esm)[0], ["Smoother", "engines", "factor", "ready", "smooth", "smoothMany", "version"]);
});

test("the declarations check with tsc, ESM and CommonJS consumers", () => {
  const tsc = join(need("TRELVANE_JS_DEV"), "node_modules/typescript/bin/tsc");
  for (const file of ["consumer.mts", "consumer.cts"]) copyFileSync(join(here, file), join(consumer, file));
  const compilerOptions = { noEmit: true, strict: true, module: "nodenext", moduleResolution: "nodenext", target: "es2022", types: [] };
  writeFileSync(join(consumer, "tsconfig.json"), JSON.stringify({ compilerOptions, files: ["consumer.mts", "consumer.cts"] }));
  try {
    run(node, [tsc, "-p", "."], consumer);
  } catch (e) {
    assert.fail(`tsc: ${e.stdout}${e.stderr}`);
  }
});
