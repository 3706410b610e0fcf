// Hostile input: memory that overlaps through every kind of buffer (one
// buffer, a SharedArrayBuffer, the same shared memory under another buffer
// object, a shared WebAssembly.Memory), buffers transferred away, options
// whose getters change the arrays, typed arrays that lie about themselves,
// chunks that throw part-way, counts beyond any array, a process that exits
// with workers inside a call, a limit on address space that refuses the
// kernel its memory, ticks through the same arrays while they change. Each
// result is held to the same call on copies of the inputs, which cannot
// overlap.
import test from "node:test";
import assert from "node:assert/strict";
import { MessageChannel, Worker } from "node:worker_threads";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { trelvane, packageDir, f32, bits } from "./support.mjs";

const { smooth, smoothMany, Smoother } = trelvane;

// The same shared memory under another SharedArrayBuffer object, as a
// worker (or a second message) receives it.
function twin(buffer) {
  const { port1, port2 } = new MessageChannel();
  return new Promise((resolve) => {
    port2.once("message", (m) => {
      port1.close();
      port2.close();
      resolve(m);
    });
    port1.postMessage(buffer);
  });
}
const detach = (buffer) => structuredClone(buffer, { transfer: [buffer] });
const ramp = (n) => Float32Array.from({ length: n }, (_, i) => 10 + i + (i % 7) * 0.375);

// Memory of n floats as [first view, second view] over one memory: one
// buffer; one SharedArrayBuffer; the same shared memory received as another
// buffer object; a shared WebAssembly.Memory's buffer, read twice.
async function memories(n) {
  const plainBuffer = new ArrayBuffer(4 * n);
  const shared = new SharedArrayBuffer(4 * n);
  const received = new SharedArrayBuffer(4 * n);
  const pages = Math.ceil((4 * n) / 65536);
  const wasm = new WebAssembly.Memory({ initial: pages, maximum: pages, shared: true });
  return [
    ["one ArrayBuffer", new Float32Array(plainBuffer), new Float32Array(plainBuffer)],
    ["one SharedArrayBuffer", new Float32Array(shared), new Float32Array(shared)],
    ["a SharedArrayBuffer and its twin from a port", new Float32Array(received), new Float32Array(await twin(received))],
    ["a shared WebAssembly.Memory", new Float32Array(wasm.buffer, 0, n), new Float32Array(wasm.buffer, 0, n)],
  ];
}

// [what, call on (series, alpha, out) or null, elements in all]; every
// engine and path: one series, many in JavaScript and in the kernel (both
// layouts), a Smoother's chunks.
const calls = [
  ["smooth", (x, a, o) => smooth(x, a, o), 9],
  ["smoothMany js rows", (x, a, o) => smoothMany(x, a, { series: 3, engine: "js", out: o }), 9],
  ["smoothMany wasm rows", (x, a, o) => smoothMany(x, a, { series: 8, engine: "wasm", out: o }), 40000],
  ["smoothMany wasm time-major", (x, a, o) => smoothMany(x, a, { series: 8, layout: "time-major", engine: "wasm", out: o }), 40000],
  ["Smoother js", (x, a, o) => new Smoother({ series: 3, engine: "js" }).push(x, a, o), 9],
  ["Smoother one series", (x, a, o) => new Smoother().push(x, a, o), 9],
];

test("out overlapping series or alpha: computed through a temporary, in every buffer kind", async (t) => {
  for (const [what, call, n] of calls) {
    for (const [memory, first, second] of await memories(n + 1)) {
      // [case, series, alpha, out] over memory of n + 1 floats.
      const cases = [
        ["out one element ahead of series", first.subarray(0, n), 0.5, second.subarray(1, n + 1)],
        ["out one element behind series", first.subarray(1, n + 1), 0.5, second.subarray(0, n)],
        ["out ahead of alpha", ramp(n), first.subarray(0, n), second.subarray(1, n + 1)],
        ["out is series through another view", first.subarray(0, n), 0.25, second.subarray(0, n)],
        ["out is series, alpha overlaps it", first.subarray(1, n + 1), second.subarray(0, n), first.subarray(1, n + 1)],
      ];
      for (const [shape, x, a, o] of cases) {
        await t.test(`${what}, ${memory}: ${shape}`, () => {
          first.set(ramp(n + 1).map((v) => v / 64));
          const want = call(Float32Array.from(x), typeof a === "number" ? a : Float32Array.from(a), undefined);
          const got = call(x, a, o);
          assert.equal(got, o);
          assert.deepEqual(bits(got), bits(want));
        });
      }
    }
  }
});

test("the case that was silently wrong: a SharedArrayBuffer posted to a worker", async () => {
  const memory = new SharedArrayBuffer(4 * 9);
  const a = new Float32Array(memory);
  a.set([10, 11, 12, 13, 14, 15, 16, 17]);
  const source = `const { parentPort } = require("node:worker_threads");
parentPort.once("message", (m) => { parentPort.postMessage(m); });`;
  const worker = new Worker(source, { eval: true });
  worker.postMessage(memory);
  const back = await new Promise((resolve) => worker.once("message", resolve));
  await worker.terminate();
  const b = new Float32Array(back);
  assert.notEqual(back, memory);
  const got = smooth(a.subarray(0, 8), 0.5, b.subarray(1, 9));
  assert.deepEqual(Array.from(got.subarray(0, 4)), [10, 10.5, 11.25, 12.125]);
});

// [what, call given a detached view d of 4 floats]
const detachedCalls = [
  ["smooth's series", (d) => smooth(d, 0.5), /^series is a view of a detached ArrayBuffer/],
  ["smoothMany's series", (d) => smoothMany(d, 0.5, { series: 2 }), /^series is a view of a detached ArrayBuffer/],
  ["a Smoother's chunk", (d) => new Smoother().push(d, 0.5), /^series is a view of a detached ArrayBuffer/],
  ["alpha", (d) => smooth(f32(1, 2, 3, 4), d), /^alpha is a view of a detached ArrayBuffer/],
  ["out", (d) => smooth(f32(1, 2, 3, 4), 0.5, d), /^out is a view of a detached ArrayBuffer/],
  ["many's out", (d) => smoothMany(f32(1, 2, 3, 4), 0.5, { series: 2, out: d }), /^out is a view of a detached ArrayBuffer/],
];

test("a detached array is refused, saying so; an empty one is not", async (t) => {
  for (const [what, call, message] of detachedCalls) {
    await t.test(what, () => {
      const d = f32(1, 2, 3, 4);
      detach(d.buffer);
      assert.throws(() => call(d), (e) => e.constructor === TypeError && message.test(e.message));
    });
  }
  assert.equal(smooth(f32(), 0.5).length, 0);
  assert.equal(smoothMany(new Float32Array(new ArrayBuffer(0)), 0.5, { series: 2 }).length, 0);
});

// Getters in the options that change the arrays: every option is read
// before any array is checked, so the change is seen by the checks.
const resizable = typeof ArrayBuffer.prototype.resize === "function";
test("options whose getters detach or shrink an array", async (t) => {
  for (const engine of ["js", "wasm"]) {
    await t.test(`${engine}: out's getter detaches alpha`, () => {
      const x = ramp(4096);
      const alpha = new Float32Array(4096).fill(0.25);
      const options = { series: 8, engine, get out() { detach(alpha.buffer); return undefined; } };
      assert.throws(() => smoothMany(x, alpha, options), /^TypeError: alpha is a view of a detached ArrayBuffer/);
    });
    await t.test(`${engine}: out's getter shrinks a resizable alpha`, { skip: !resizable && "no resizable ArrayBuffer here" }, () => {
      const x = ramp(4096);
      const alpha = new Float32Array(new ArrayBuffer(4 * 4096, { maxByteLength: 4 * 4096 })).fill(0.25);
      smoothMany(ramp(4096).map((v) => -v), 0.5, { series: 8, engine }); // leftovers in the kernel's memory
      const options = { series: 8, engine, get out() { alpha.buffer.resize(8); return undefined; } };
      assert.throws(() => smoothMany(x, alpha, options), /^RangeError: alpha has 2 elements and series 4096/);
    });
  }
});

class LongLength extends Float32Array {
  get length() {
    return 2 * super.length;
  }
}
class OwnSubarray extends Float32Array {}

// Typed arrays that lie: the engine reads them by the built-in getters and
// copies them through views of its own.
test("a subclass's length, an own subarray or set: the real elements are used", async (t) => {
  const n = 4096;
  const x = ramp(n);
  const a = new Float32Array(n).fill(0.125);
  const liars = [
    ["series with a lying length", (v) => new LongLength(v), "series"],
    ["alpha with a lying length", (v) => new LongLength(v), "alpha"],
    ["out with a lying length", (v) => new LongLength(v), "out"],
    ["series with its own subarray and set", (v) => {
      const w = new OwnSubarray(v);
      w.subarray = w.set = () => { throw new Error("the package called the array's own method"); };
      return w;
    }, "series"],
    ["out with its own subarray and set", (v) => {
      const w = new OwnSubarray(v);
      w.subarray = w.set = () => { throw new Error("the package called the array's own method"); };
      return w;
    }, "out"],
  ];
  for (const [what, make, role] of liars) {
    for (const engine of ["js", "wasm"]) {
      await t.test(`${what}, ${engine}`, () => {
        const want = smoothMany(x, a, { series: 8, engine });
        const args = { series: x, alpha: a, out: new Float32Array(n) };
        args[role] = make(args[role]);
        const got = smoothMany(args.series, args.alpha, { series: 8, engine, out: args.out });
        assert.deepEqual(bits(new Float32Array(got.buffer, got.byteOffset, n)), bits(want));
        const one = smooth(args.series, args.alpha, args.out);
        assert.deepEqual(bits(new Float32Array(one.buffer, one.byteOffset, n)), bits(smooth(x, a)));
      });
    }
  }
});

test("a chunk that throws part-way leaves the running values as they were", async (t) => {
  for (const engine of ["js", "wasm"]) {
    await t.test(engine, () => {
      const s = new Smoother({ series: 4, engine });
      s.push(f32(10, 10, 10, 10), 0.5);
      const before = Array.from(s.running);
      let reads = 0;
      const chunk = new Proxy(new Float32Array(40).fill(5), {
        get(target, key) {
          if (typeof key === "string" && /^\d+$/.test(key) && ++reads === 21) throw new Error("read 21");
          const v = Reflect.get(target, key);
          return typeof v === "function" ? v.bind(target) : v;
        },
      });
      assert.throws(() => s.push(chunk, 0.5));
      assert.deepEqual(Array.from(s.running), before);
    });
  }
});

test("series counts beyond any array", async (t) => {
  await t.test("2**30 series reserve nothing before a chunk comes", () => {
    const before = process.memoryUsage().arrayBuffers;
    const s = new Smoother({ series: 2 ** 30 });
    assert.ok(process.memoryUsage().arrayBuffers - before < 2 ** 20);
    assert.equal(s.push(f32(), 0.5).length, 0);
    assert.equal(s.running, null);
    assert.throws(() => s.push(f32(1, 2), 0.5), /^RangeError: series has 2 elements, which 1073741824 series do not divide/);
  });
  const counts = [
    [2 ** 53, RangeError, /^options\.series must be from 1 to 2\*\*53 - 1 .*not 9007199254740992$/],
    [2 ** 70, RangeError, /^options\.series must be from 1 to 2\*\*53 - 1/],
    [2n ** 70n, TypeError, /not 1180591620717411303424n \(a bigint\)$/],
  ];
  for (const [count, kind, message] of counts) {
    await t.test(`${count}`, () => {
      for (const call of [() => new Smoother({ series: count }), () => smoothMany(f32(), 0.5, { series: count })]) {
        assert.throws(call, (e) => e.constructor === kind && message.test(e.message));
      }
    });
  }
  await t.test("an empty array of any count of series", () => {
    assert.equal(smoothMany(f32(), 0.5, { series: 2 ** 40 }).length, 0);
  });
});

test("the process exits while workers are inside calls", () => {
  const work = mkdtempSync(join(tmpdir(), "trelvane-exit-"));
  const index = pathToFileURL(join(packageDir, "index.mjs")).href;
  writeFileSync(join(work, "worker.mjs"), `import { workerData, parentPort } from "node:worker_threads";
import * as t from ${JSON.stringify(index)};
await t.ready;
const x = new Float32Array(workerData);
parentPort.postMessage("inside");
for (;;) t.smoothMany(x, 0.5, { series: 16, out: x.subarray(0) });
`);
  writeFileSync(join(work, "main.mjs"), `import { Worker } from "node:worker_threads";
const memory = new SharedArrayBuffer(4 * 65536);
let inside = 0;
for (let i = 0; i < 3; i++) {
  const w = new Worker(new URL("./worker.mjs", import.meta.url), { workerData: memory });
  w.on("message", () => { if (++inside === 3) setTimeout(() => process.exit(0), 50); });
}
`);
  try {
    const r = spawnSync(process.execPath, [join(work, "main.mjs")], { encoding: "utf8", timeout: 60000 });
    assert.equal(r.stderr, "");
    assert.equal(r.status, 0);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

// A virtual memory limit (ulimit -v) under which Node runs but WebAssembly
// cannot reserve a memory (V8 reserves several GB of address space for
// each): the package loads, runs every call in JavaScript, with the bits.
function limitWithoutWasm() {
  const sh = (limit, code) =>
    spawnSync("bash", ["-c", `ulimit -v ${limit} && exec "$0" -e "$1"`, process.execPath, code], { encoding: "utf8" });
  for (let gb = 3; gb <= 16; gb++) {
    const limit = gb * 1024 * 1024;
    if (sh(limit, "1").status !== 0) continue;
    if (sh(limit, "new WebAssembly.Memory({ initial: 1 })").status !== 0) return limit;
  }
  return null;
}
test("the kernel's memory refused by a resource limit: JavaScript throughout", () => {
  const limit = limitWithoutWasm();
  assert.ok(limit !== null, "no ulimit -v here lets Node run and refuses WebAssembly memory");
  const index = pathToFileURL(join(packageDir, "index.mjs")).href;
  const code = `import(${JSON.stringify(index)}).then(async (t) => {
  const engine = await t.ready;
  const x = new Float32Array(4096).map((_, i) => Math.sin(i) * 100);
  const o = t.smoothMany(x, 0.25, { series: 8 });
  process.stdout.write(JSON.stringify([engine, t.engines().many, Array.from(new Uint32Array(o.buffer))]));
});`;
  const r = spawnSync("bash", ["-c", `ulimit -v ${limit} && exec "$0" -e "$1"`, process.execPath, code], { encoding: "utf8" });
  assert.equal(r.stderr, "");
  assert.equal(r.status, 0);
  const [engine, many, got] = JSON.parse(r.stdout);
  assert.deepEqual([engine, many], ["js", "js"]);
  const x = new Float32Array(4096).map((_, i) => Math.sin(i) * 100);
  assert.deepEqual(got, Array.from(new Uint32Array(smoothMany(x, 0.25, { series: 8, engine: "js" }).buffer)));
});

// A Smoother remembers the arrays of its last short chunk, so that a tick
// after a tick through the same arrays is not checked again: what can
// change between two ticks must still be seen.
test("ticks through the same arrays: what changes between them is seen", async (t) => {
  await t.test("the bits of one call", () => {
    const x = ramp(1000);
    const s = new Smoother();
    const one = new Float32Array(1);
    const out = new Float32Array(1);
    const got = new Float32Array(1000);
    for (let i = 0; i < 1000; i++) {
      one[0] = x[i];
      got[i] = s.push(one, 0.25, out)[0];
    }
    assert.deepEqual(bits(got), bits(smooth(x, 0.25)));
  });
  await t.test("out detached after two ticks", () => {
    const s = new Smoother();
    const one = f32(1);
    const out = new Float32Array(1);
    s.push(one, 0.5, out);
    s.push(one, 0.5, out);
    detach(out.buffer);
    assert.throws(() => s.push(one, 0.5, out), /^TypeError: out is a view of a detached ArrayBuffer/);
  });
  await t.test("out shrunk after two ticks", { skip: !resizable && "no resizable ArrayBuffer here" }, () => {
    const s = new Smoother();
    const two = f32(1, 2);
    const out = new Float32Array(new ArrayBuffer(8, { maxByteLength: 8 }));
    s.push(two, 0.5, out);
    s.push(two, 0.5, out);
    out.buffer.resize(4);
    assert.throws(() => s.push(two, 0.5, out), /^RangeError: out has 1 elements and series 2/);
  });
});
