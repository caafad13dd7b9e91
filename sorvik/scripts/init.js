Object.defineProperty(window, 'isSorvik', { value: true });
if (!('__SORVIK_INTERNALS__' in window)) {
  Object.defineProperty(window, '__SORVIK_INTERNALS__', { value: { plugins: {} } });
}
