;(function () {
  const osName = __SORVIK_SLOT_OS_NAME__;
  const protocolScheme = __SORVIK_SLOT_PROTOCOL_SCHEME__;
  const internals = window.__SORVIK_INTERNALS__;
  // Taken now so that later page code cannot bend the URLs the bridge builds.
  const encode = encodeURIComponent;
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);

  function define(name, value) {
    Object.defineProperty(internals, name, { value });
  }

  const callbacks = new Map();
  // Each id is one draw on this one-element array: reused, so a call leaves
  // no array behind.
  const draw = new Uint32Array(1);
  const randomId = () => getRandomValues(draw)[0];

  function transformCallback(callback, once = false) {
    const id = randomId();
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[SORVIK] Couldn't find callback id ${id}. This can happen when the page is reloaded` +
          ' while the native side is still running an asynchronous operation.'
      );
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encode(filePath);
    return osName === 'windows' || osName === 'android'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  }

  // Actions waiting for the routing part when `invoke` runs before it exists.
  const waiting = [];
  let isWaiting = false;

  function whenIpcReady(action) {
    if ('ipc' in internals) {
      action();
      return;
    }
    waiting.push(action);
    if (isWaiting) return;
    isWaiting = true;
    const timer = setInterval(() => {
      if (!('ipc' in internals)) return;
      clearInterval(timer);
      isWaiting = false;
      for (const queued of waiting.splice(0)) queued();
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      // The two once-callbacks as transformCallback would register them, each
      // settling the promise and dropping its twin, without a second closure
      // of its own.
      const callback = randomId();
      callbacks.set(callback, (result) => {
        unregisterCallback(callback);
        resolve(result);
        unregisterCallback(error);
      });
      const error = randomId();
      callbacks.set(error, (failure) => {
        unregisterCallback(error);
        reject(failure);
        unregisterCallback(callback);
      });
      if ('ipc' in internals) send(cmd, callback, error, payload, options, reject);
      else whenIpcReady(() => send(cmd, callback, error, payload, options, reject));
    });
  }

  function send(cmd, callback, error, payload, options, reject) {
    try {
      internals.ipc({ cmd, callback, error, payload, options });
    } catch (failure) {
      // A message that cannot be sent (say, a header the page got wrong)
      // fails its command instead of leaving the promise pending.
      unregisterCallback(callback);
      unregisterCallback(error);
      reject(failure);
    }
  }

  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('callbacks', callbacks);
  define('convertFileSrc', convertFileSrc);
  define('invoke', invoke);
})();
