Object.defineProperty(window, '__SORVIK_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({ unregisterListener: __SORVIK_SLOT_UNREGISTER_LISTENER__ })
});
