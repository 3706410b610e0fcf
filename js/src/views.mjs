// Typed arrays as the engine sees them, never as they say they are: their
// length, buffer and offset through %TypedArray%.prototype's own getters (a
// subclass may redefine `length`, an instance may carry its own `subarray`),
// whether a buffer is shared or detached, and plain views of this realm for
// the copies in and out of the kernel's memory.

const TypedArray = Object.getPrototypeOf(Float32Array.prototype);
const getter = (name) => Object.getOwnPropertyDescriptor(TypedArray, name).get;
const lengthGetter = getter("length");
const bufferGetter = getter("buffer");
const offsetGetter = getter("byteOffset");
const tagGetter = getter(Symbol.toStringTag);
const setMethod = TypedArray.set;

export const lengthOf = (v) => lengthGetter.call(v);
export const bufferOf = (v) => bufferGetter.call(v);
export const offsetOf = (v) => offsetGetter.call(v);
// The name of v's kind of typed array (of any realm), or undefined.
export const tagOf = (v) => tagGetter.call(v);
// A Float32Array of any realm, a subclass's too; not a Proxy of one (the
// getter gives undefined for anything but a typed array).
export const isFloat32Array = (v) => tagGetter.call(v) === "Float32Array";

// A SharedArrayBuffer of any realm: its byteLength getter accepts nothing
// else. (Where the global is hidden, a page that is not cross-origin
// isolated, the tag tells: such a page can still hold a shared
// WebAssembly.Memory's buffer.)
const sharedLength =
  typeof SharedArrayBuffer === "function"
    ? Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, "byteLength").get
    : null;
export function isShared(buffer) {
  if (sharedLength === null) return Object.prototype.toString.call(buffer) === "[object SharedArrayBuffer]";
  try {
    sharedLength.call(buffer);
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
export const copyInto = (target, source) => setMethod.call(target, source);
