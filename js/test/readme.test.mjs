// The pages' Node example, run as a user would (the package installed
// under node_modules), prints what its .out block shows. (The page example
// runs in browser.mjs.)
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { need, packageDir } from "./support.mjs";
import { readmeBlock } from "./readme_blocks.mjs";

const example = readmeBlock("trelvane_node.mjs");
const printed = readmeBlock("trelvane_node.out");
if (!example || !printed) throw new Error("no trelvane_node.mjs and trelvane_node.out blocks in the pages");

test("the README's Node example", () => {
  const work = join(need("TRELVANE_JS_WORK"), "readme");
  rmSync(work, { recursive: true, force: true });
  mkdirSync(join(work, "node_modules"), { recursive: true });
  symlinkSync(packageDir, join(work, "node_modules/trelvane"), "dir");
  writeFileSync(join(work, "trelvane_node.mjs"), example);
  const out = execFileSync(process.execPath, ["trelvane_node.mjs"], { cwd: work, encoding: "utf8" });
  assert.equal(out, printed);
});
