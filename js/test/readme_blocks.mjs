// The README's JavaScript examples, by the names of their markers
// ("<!-- file: NAME -->", tests/code_blocks.awk): read from the project's
// pages (README.md, docs/*.md), else from the page that TRELVANE_JS_README
// names; null where neither has the block.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export function readmeBlock(name) {
  const source = process.env.TRELVANE_JS_SOURCE;
  const awk = (files) => {
    try {
      const text = execFileSync("awk", ["-v", `block=${name}`, "-f", join(source, "tests/code_blocks.awk"), ...files],
        { cwd: source, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      return text.split("\n").slice(2, -2).join("\n") + "\n"; // without the marker and the fences
    } catch {
      return null;
    }
  };
  return awk([]) ?? (process.env.TRELVANE_JS_README ? awk([process.env.TRELVANE_JS_README]) : null);
}
