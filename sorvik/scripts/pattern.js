;(function () {
  function deepFreeze(object) {
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name];
      if (value && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window.__SORVIK_INTERNALS__, '__SORVIK_PATTERN__', {
    value: deepFreeze(__SORVIK_SLOT_PATTERN_VALUE__)
  });
})();
