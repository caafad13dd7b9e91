(function () {
  // Every helper is taken when the script runs and called without looking
  // anything up on the payload's prototypes, because on the message route the
  // whole message, invoke key included, passes through here.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const fromEntries = Object.fromEntries;
  const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  const bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  const mapSize = getter(Map.prototype, 'size');
  const typedArrayTag = getter(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag);
  const Bytes = Uint8Array;
  const bytesFrom = Uint8Array.from;
  const prototypeOf = Object.getPrototypeOf;
  const plainPrototype = Object.prototype;
  const arrayPrototype = Array.prototype;

  const hasBrand = (brandGetter, value) => {
    try {
      apply(brandGetter, value, []);
      return true;
    } catch {
      return false;
    }
  };
  const isArrayBuffer = (value) => hasBrand(bufferLength, value);
  const isMap = (value) => hasBrand(mapSize, value);
  const isUint8Array = (value) => apply(typedArrayTag, value, []) === 'Uint8Array';

  // A plain object or array is neither a map nor bytes; the brand checks,
  // which throw on a miss and so cost far more, are left to the others.
  const isPlain = (value) => {
    const prototype = prototypeOf(value);
    return prototype === plainPrototype || prototype === arrayPrototype || prototype === null;
  };

  function replacer(key, value) {
    if (typeof value !== 'object' || value === null) return value;
    if (!isPlain(value)) {
      if (isMap(value)) return fromEntries(value);
      if (isUint8Array(value)) return arrayFrom(value);
      if (isArrayBuffer(value)) return arrayFrom(new Bytes(value));
    }
    if ('__SORVIK_TO_IPC_KEY__' in value) return value['__SORVIK_TO_IPC_KEY__']();
    return value;
  }

  // One result serves every call: the caller takes its two members at once,
  // and they are set only after any page code (toJSON, getters) has run.
  const result = { __proto__: null, contentType: '', data: '' };
  const made = (contentType, data) => {
    result.contentType = contentType;
    result.data = data;
    return result;
  };

  return function processIpcMessage(value) {
    if (typeof value === 'object' && value !== null) {
      if (isView(value) || (!isPlain(value) && isArrayBuffer(value))) {
        return made('application/octet-stream', value);
      }
      // A request body cannot be a plain array (it would travel as "1,2,3");
      // its numbers are the bytes the octet-stream type announces.
      if (isArray(value)) {
        return made('application/octet-stream', apply(bytesFrom, Bytes, [value]));
      }
    }
    return made('application/json', stringify(value, replacer));
  };
})()
