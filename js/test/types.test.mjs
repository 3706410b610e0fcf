// The declarations, as TypeScript consumers of every kind read them: an ES
// module (.mts), a CommonJS module (.cts, and a .ts file of a package
// without "type": "module"), under each module resolution (node16,
// nodenext, bundler, node10), with the oldest TypeScript the package
// supports for each (4.7; 5.0 for bundler, which it brought), 5.4 and the
// newest of js/dev's lockfile. Each consumer also holds lines that must
// not type-check (@ts-expect-error).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, rmSync, writeFileSync, copyFileSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { need, packageDir } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(need("TRELVANE_JS_DEV"), "node_modules");
const work = join(need("TRELVANE_JS_WORK"), "types");

// [TypeScript (its folder under js/dev's node_modules), resolutions it is checked under]
const compilers = [
  ["typescript-4.7", ["node16", "nodenext", "node"]],
  ["typescript-5.0", ["bundler"]],
  ["typescript-5.4", ["node16", "nodenext", "bundler", "node10"]],
  ["typescript", ["node16", "nodenext", "bundler", "node10"]],
];
// [resolution, module, consumers]: consumer.ts is consumer.mts's text in a
// CommonJS package (no "type" in its package.json).
const resolutions = {
  node16: ["node16", ["consumer.mts", "consumer.cts", "consumer.ts"]],
  nodenext: ["nodenext", ["consumer.mts", "consumer.cts", "consumer.ts"]],
  bundler: ["es2022", ["consumer.ts"]],
  node10: ["commonjs", ["consumer.ts", "consumer.cts"]],
  node: ["commonjs", ["consumer.ts", "consumer.cts"]],
};

test("tsc checks each consumer under each resolution, oldest and newest", async (t) => {
  for (const [compiler, names] of compilers) {
    const version = JSON.parse(readFileSync(join(modules, compiler, "package.json"), "utf8")).version;
    for (const resolution of names) {
      const [module, files] = resolutions[resolution];
      await t.test(`TypeScript ${version}, ${resolution}: ${files.join(", ")}`, () => {
        const dir = join(work, `${compiler}-${resolution}`);
        rmSync(dir, { recursive: true, force: true });
        cpSync(packageDir, join(dir, "node_modules/trelvane"), { recursive: true }); // as npm installs it
        writeFileSync(join(dir, "package.json"), JSON.stringify({ name: "consumer", private: true }));
        copyFileSync(join(here, "consumer.mts"), join(dir, "consumer.mts"));
        copyFileSync(join(here, "consumer.cts"), join(dir, "consumer.cts"));
        copyFileSync(join(here, "consumer.mts"), join(dir, "consumer.ts"));
        const compilerOptions = {
          noEmit: true, strict: true, module, moduleResolution: resolution, target: "es2022", types: [],
          lib: ["es2022"], esModuleInterop: true,
        };
        writeFileSync(join(dir, "tsconfig.json"), JSON.stringify({ compilerOptions, files }));
        try {
          execFileSync(process.execPath, [join(modules, compiler, "bin/tsc"), "-p", "."], { cwd: dir, encoding: "utf8" });
        } catch (e) {
          assert.fail(`tsc ${version} (${resolution}):\n${e.stdout}${e.stderr}`);
        }
      });
    }
  }
});
