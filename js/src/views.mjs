// Typed arrays as the engine sees them, never as they say they are: their
// length, buffer and offset through %TypedArray%.prototype's own getters (a
// subclass may redefine `length`, an instance may carry its own `subarray`),
// whether a buffer is shared or detached, and plain views of this realm for
// the copies in and out of the kernel's memory.

const TypedArray = Object.getPrototypeOf(Float32Array.prototype);
// Each getter as a plain function of the view: getter.call(v), bound once
// (in V8 a bound call costs less than .call: some 10 ns on a call of 100).
const uncurry = (f) => Function.prototype.call.bind(f);
const getter = (name) => uncurry(Object.getOwnPropertyDescriptor(TypedArray, name).get);

export const lengthOf = getter("length");
export const bufferOf = getter("buffer");
export const offsetOf = getter("byteOffset");
// The name of v's kind of typed array (of any realm), or undefined for
// anything else.
export const tagOf = getter(Symbol.toStringTag);
// A Float32Array of any realm, a subclass's too; not a Proxy of one.
export const isFloat32Array = (v) => tagOf(v) === "Float32Array";

// A SharedArrayBuffer of any realm: its byteLength getter accepts nothing
// else. (Where the global is hidden, a page that is not cross-origin
// isolated, the tag tells: such a page can still hold a shared
// WebAssembly.Memory's buffer.)
const sharedLength =
  typeof SharedArrayBuffer === "function"
    ? uncurry(Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, "byteLength").get)
    : null;
export function isShared(buffer) {
  if (sharedLength === null) return Object.prototype.toString.call(buffer) === "[object SharedArrayBuffer]";
  try {
    sharedLength(buffer);
    return true;
  } catch {
    return false;
  }
}

// Transferred away (postMessage, structuredClone with transfer, or
// ArrayBuffer.prototype.transfer): a view of it reads as empty. A buffer of
// length 0 that is still here takes a new view; a detached one does not.
export function isDetached(buffer) {
  if (isShared(buffer)) return false;
  try {
    new Uint8Array(buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

// A plain Float32Array of this realm over v's elements.
export const plain = (v) => new Float32Array(bufferOf(v), offsetOf(v), lengthOf(v));

// target.set(source), with the built-in method.
export const copyInto = uncurry(TypedArray.set);
