// A TypeScript user of the package (ESM): what must type-check, and what
// must not (each @ts-expect-error fails the check if its line is accepted).
import { smooth, smoothMany, Smoother, factor, ready, engines, version } from "trelvane";
import type { ManyOptions, Layout } from "trelvane";

const x = new Float32Array([10, 11, 12]);
const out: Float32Array = smooth(x, new Float32Array([0, 0.5, 0.25]));
smooth(x, factor({ span: 10 }), out);
const layout: Layout = "time-major";
const options: ManyOptions = { series: 3, layout, out: new Float32Array(3) };
smoothMany(x, 0.1, options);
const s = new Smoother({ series: 1 });
s.push(x, 0.5);
const running: Float64Array | null = s.running;
const tick: number = s.step(13, 0.5);
const name: Promise<"wasm-simd" | "js"> = ready;
const many: "wasm-simd" | "js" = engines().many;
const v: string = version;
void [running, tick, name, many, v];

// @ts-expect-error a plain Array is no Float32Array
smooth([1, 2, 3], 0.5);
// @ts-expect-error the series count is required
smoothMany(x, 0.5, { layout: "rows" });
// @ts-expect-error no such layout
smoothMany(x, 0.5, { series: 1, layout: "columns" });
// @ts-expect-error one of alpha, span, com or halflife, not two
factor({ span: 3, com: 1 });
// @ts-expect-error step() takes numbers
s.step(new Float32Array(1), 0.5);
// @ts-expect-error running is read-only
s.running = null;
