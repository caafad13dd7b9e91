(function () {
  if (window['__internal_unstable_listeners_object_id__'] === void 0) {
    Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: Object.create(null) });
  }
  if (window['__internal_unstable_listeners_object_id__']['sorvik://resize'] === void 0) {
    Object.defineProperty(window['__internal_unstable_listeners_object_id__'], 'sorvik://resize', { value: Object.create(null) });
  }
  const eventListeners = window['__internal_unstable_listeners_object_id__']['sorvik://resize']
  const listener = {
    target: {"kind":"Window","label":"main"},
    handlerId: 7
  };
  Object.defineProperty(eventListeners, '5', { value: listener, configurable: true });
})()
