// factor(): pandas' alpha, span, com and halflife, rounded once to float32.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { trelvane, need } from "./support.mjs";

const { factor } = trelvane;

// [options, factor]
const known = [
  [{ span: 3 }, 0.5],
  [{ span: 1 }, 1],
  [{ com: 0 }, 1],
  [{ com: 9 }, 0.10000000149011612],
  [{ alpha: 0.1 }, 0.10000000149011612],
  [{ alpha: 1 }, 1],
  [{ halflife: 1 }, 0.5],
  [{ halflife: 2 }, Math.fround(1 - Math.SQRT1_2)],
  [{ span: 1e30 }, 2.0000000063421537e-30],
  [{ com: 1e44 }, Math.fround(1e-44)],
];

test("known factors", async (t) => {
  for (const [options, want] of known) {
    await t.test(JSON.stringify(options), () => assert.equal(factor(options), want));
  }
});

// The Python package's factor(), which computes with exact fractions, on
// values where a double computation would round twice.
test("the same factors as the Python package's factor()", () => {
  const values = [];
  let seed = 12345;
  const next = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  for (let i = 0; i < 400; i++) {
    const v = 1 + next() * 10 ** Math.floor(next() * 12);
    values.push(["span", v], ["com", v - 1], ["halflife", v / 7]);
  }
  for (let k = 20; k < 30; k++) values.push(["span", 2 ** k + 1], ["span", 2 ** k - 1], ["com", 2 ** k]);
  values.push(["alpha", 0.1], ["alpha", 1e-40], ["halflife", 1e-3], ["halflife", 1e10]);
  // Where Math.fround(2 / (span + 1)) and Math.fround(1 / (1 + com)) round
  // twice, to the wrong side of a float32 midpoint.
  for (const span of [198.99999515712273, 198.9799923499504, 198.9399987365744, 198.9200079279709]) {
    values.push(["span", span], ["com", (span - 1) / 2]);
  }
  const script = `
import json, sys
import trelvane
print(json.dumps([trelvane.factor(**{name: value}) for name, value in json.load(sys.stdin)]))`;
  const python = need("TRELVANE_PYTHON");
  const env = { ...process.env, PYTHONPATH: join(need("TRELVANE_JS_SOURCE"), "python") };
  const want = JSON.parse(execFileSync(python, ["-c", script], { input: JSON.stringify(values), env, encoding: "utf8" }));
  const got = values.map(([name, value]) => factor({ [name]: value }));
  const differ = values.filter((_, i) => !Object.is(got[i], want[i])).map(([n, v]) => `${n}=${v}`);
  assert.deepEqual(differ, []);
});

// [options, error class, message pattern]
const refusals = [
  [{}, TypeError, /^factor needs exactly one of alpha, span, com or halflife, .* \(got none\)/],
  [{ span: 3, com: 1 }, TypeError, /\(got span and com\)/],
  [{ span: "3" }, TypeError, /^span must be a number, not a string/],
  [{ alpha: true }, TypeError, /^alpha must be a number, not a boolean/],
  [{ span: NaN }, RangeError, /^span must be finite, not NaN/],
  [{ halflife: Infinity }, RangeError, /^halflife must be finite/],
  [{ alpha: 0 }, RangeError, /^alpha must satisfy 0 < alpha <= 1, not 0/],
  [{ alpha: 1.5 }, RangeError, /^alpha must satisfy 0 < alpha <= 1, not 1.5/],
  [{ span: 0.5 }, RangeError, /^span must satisfy span >= 1, not 0.5/],
  [{ com: -1 }, RangeError, /^com must satisfy com >= 0, not -1/],
  [{ halflife: 0 }, RangeError, /^halflife must satisfy halflife > 0, not 0/],
  [{ alpha: 1e-50 }, RangeError, /^alpha=1e-50 gives the factor alpha, which is 0 in float32/],
  [{ span: 1e300 }, RangeError, /^span=1e\+300 gives the factor 2\/\(span\+1\), which is 0 in float32/],
];

test("refusals", async (t) => {
  for (const [options, kind, message] of refusals) {
    await t.test(JSON.stringify(options), () =>
      assert.throws(() => factor(options), (e) => e.constructor === kind && message.test(e.message)));
  }
  assert.throws(() => factor(), /^TypeError: factor's argument must be an object/);
});

test("factor() reads each option once", () => {
  const reads = [];
  const counted = (values) => new Proxy(values, { get: (o, k) => (reads.push(k), o[k]) });
  assert.equal(factor(counted({ span: 3 })), 0.5);
  assert.deepEqual(reads, ["alpha", "span", "com", "halflife"]);
});
