// A TypeScript user of the package (CommonJS).
import trelvane = require("trelvane");

const out: Float32Array = trelvane.smooth(new Float32Array([1, 2]), 0.5);
void out;
// @ts-expect-error a Float64Array is no Float32Array
trelvane.smooth(new Float64Array(2), 0.5);
