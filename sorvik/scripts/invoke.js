;(function () {
  // The key lives only in this closure: no global holds it and no function's
  // text contains it.
  const invokeKey = __SORVIK_SLOT_INVOKE_KEY__;
  // URL of the ipc scheme that the command, percent-encoded, is appended to.
  const ipcUrl = __SORVIK_SLOT_IPC_URL__;
  const processIpcMessage = __SORVIK_SLOT_PROCESS_IPC_MESSAGE__;

  // Everything the key passes through is taken now, at document start, so that
  // page code that replaces these globals later never sees the key.
  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const HeadersType = window.Headers;
  const setHeader = HeadersType.prototype.set;
  const getHeader = HeadersType.prototype.get;
  const encode = encodeURIComponent;
  const then = Promise.prototype.then;
  const warn = console.warn;
  const portPost = window.ipc && window.ipc.postMessage;
  const assign = Object.assign;
  const withoutPrototype = (members) => assign(Object.create(null), members);

  let customProtocolFailed = false;

  function readBody(response) {
    const contentType = apply(getHeader, response.headers, ['Content-Type']);
    switch (contentType === null ? '' : contentType.split(',')[0]) {
      case 'application/json':
        return response.json();
      case 'text/plain':
        return response.text();
      default:
        return response.arrayBuffer();
    }
  }

  function sendOverScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const headers = new HeadersType(options && options.headers);
    apply(setHeader, headers, ['Content-Type', contentType]);
    apply(setHeader, headers, ['Sorvik-Callback', `${callback}`]);
    apply(setHeader, headers, ['Sorvik-Error', `${error}`]);
    apply(setHeader, headers, ['Sorvik-Invoke-Key', invokeKey]);
    // No prototype: the request's reader must not reach page-defined members.
    const init = withoutPrototype({ method: 'POST', body: data, headers });
    const request = apply(fetchFn, window, [ipcUrl + encode(cmd), init]);
    apply(then, request, [
      (response) => {
        const id = apply(getHeader, response.headers, ['Sorvik-Response']) === 'ok' ? callback : error;
        // The command has run once a response is here: a body that cannot be
        // read is that command's failure, not a reason to send it again.
        apply(then, readBody(response), [
          (body) => window.__SORVIK_INTERNALS__.runCallback(id, body),
          (failure) => window.__SORVIK_INTERNALS__.runCallback(error, failure)
        ]);
      },
      (failure) => {
        apply(warn, console, [
          'IPC custom protocol failed, Sorvik will now use the postMessage interface instead',
          failure
        ]);
        customProtocolFailed = true;
        try {
          sendMessage(message);
        } catch (failure) {
          window.__SORVIK_INTERNALS__.runCallback(error, failure);
        }
      }
    ]);
  }

  function sendOverPort(message) {
    const { cmd, callback, error, payload, options } = message;
    const envelope = withoutPrototype({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolFailed },
      payload,
      __SORVIK_INVOKE_KEY__: invokeKey
    });
    const { data } = processIpcMessage(envelope);
    if (typeof portPost !== 'function') {
      window.__SORVIK_INTERNALS__.runCallback(error, 'the page has no message port to the host');
      return;
    }
    portPost(data);
  }

  function sendMessage(message) {
    if (!customProtocolFailed) {
      sendOverScheme(message);
    } else {
      sendOverPort(message);
    }
  }

  Object.defineProperty(window.__SORVIK_INTERNALS__, 'postMessage', { value: sendMessage });
})();
