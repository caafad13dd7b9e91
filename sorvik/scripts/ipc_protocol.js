;(function () {
  // Only the "brownfield" pattern is in use: messages go straight to the send step.
  Object.defineProperty(window.__SORVIK_INTERNALS__, 'ipc', {
    value: Object.freeze(function ipc(message) {
      window.__SORVIK_INTERNALS__.postMessage(message);
    })
  });
})();
