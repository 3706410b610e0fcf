// What the Node tests share: the staged package (TRELVANE_JS_PACKAGE), the
// conformance vectors and the library's outputs for the differential
// check, as the build gives their paths.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest (the wasm preset)`);
  return value;
}

export const packageDir = need("TRELVANE_JS_PACKAGE");
export const trelvane = await import(pathToFileURL(join(packageDir, "index.mjs")).href);
await trelvane.ready;

export const vectorsText = () => readFileSync(need("TRELVANE_JS_VECTORS"), "utf8");
export const differentialBytes = () => new Uint8Array(readFileSync(need("TRELVANE_JS_DIFFERENTIAL")));

export const f32 = (...values) => new Float32Array(values);
export const bits = (v) => Array.from(new Uint32Array(Float32Array.from(v).buffer), (b) => b.toString(16).padStart(8, "0"));
