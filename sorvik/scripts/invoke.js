;(function () {
  // The key lives only in this closure: no global holds it and no function's
  // text contains it. It is a plain literal, so nothing runs to produce it.
  const invokeKey = __SORVIK_SLOT_INVOKE_KEY__;
  // URL of the ipc scheme that the command, percent-encoded, is appended to.
  const ipcUrl = __SORVIK_SLOT_IPC_URL__;
  const processIpcMessage = __SORVIK_SLOT_PROCESS_IPC_MESSAGE__;

  // On its way out the key touches only primitives and objects without a
  // prototype: a Headers object, an array or a page-visible JSON.stringify
  // would each hand it to page code through a prototype, getter or iterator.
  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const HeadersType = window.Headers;
  const headerEntries = HeadersType.prototype.entries;
  const getHeader = HeadersType.prototype.get;
  const encode = encodeURIComponent;
  const then = Promise.prototype.then;
  const warn = console.warn;
  const portPost = window.ipc && window.ipc.postMessage;
  const createObject = Object.create;
  const lowerCase = String.prototype.toLowerCase;
  const sliceText = String.prototype.slice;
  const indexOfText = String.prototype.indexOf;
  // Z85 has neither quotes nor backslashes: the key is its own JSON string.
  const invokeKeyMember = ',"__SORVIK_INVOKE_KEY__":"' + invokeKey + '"}';
  const bridgeHeaders = ['content-type', 'sorvik-callback', 'sorvik-error', 'sorvik-invoke-key'];
  // The argument lists that never change, made once rather than per call.
  const contentTypeName = ['Content-Type'];
  const responseName = ['Sorvik-Response'];
  const commaText = [','];
  const noArguments = [];
  // The last command's URL: pages call the same few commands over and over.
  let lastCommand;
  let lastCommandUrl;

  function commandUrl(cmd) {
    // Only a string is kept: converting anything else may run page code,
    // which must run on every call as before.
    if (typeof cmd !== 'string') return ipcUrl + encode(cmd);
    if (cmd !== lastCommand) {
      lastCommandUrl = ipcUrl + encode(cmd);
      lastCommand = cmd;
    }
    return lastCommandUrl;
  }

  // The page's own headers, checked by Headers (a bad name throws), as a
  // record without a prototype; the bridge's names are left to the bridge.
  function pageHeaders(headers) {
    const record = createObject(null);
    if (headers === undefined || headers === null) return record;
    const iterator = apply(headerEntries, new HeadersType(headers), noArguments);
    for (let step = iterator.next(); !step.done; step = iterator.next()) {
      const name = apply(lowerCase, `${step.value[0]}`, noArguments);
      if (name !== bridgeHeaders[0] && name !== bridgeHeaders[1] && name !== bridgeHeaders[2] &&
          name !== bridgeHeaders[3]) {
        record[name] = `${step.value[1]}`;
      }
    }
    return record;
  }

  let customProtocolFailed = false;

  function readBody(response) {
    const contentType = apply(getHeader, response.headers, contentTypeName);
    const comma = contentType === null ? -1 : apply(indexOfText, contentType, commaText);
    switch (contentType === null ? '' : comma < 0 ? contentType : apply(sliceText, contentType, [0, comma])) {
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
    const processed = processIpcMessage(payload);
    const { contentType, data } = processed;
    // The result is reused: it must not keep this call's body alive.
    processed.data = null;
    // Without page headers the record is one literal: measured in the web
    // process, it leaves about 100 bytes less garbage per call than an empty
    // prototype-less object given its members one by one.
    const own = options && options.headers;
    let headers;
    if (own === undefined || own === null) {
      headers = {
        __proto__: null,
        'Content-Type': contentType,
        'Sorvik-Callback': `${callback}`,
        'Sorvik-Error': `${error}`,
        'Sorvik-Invoke-Key': invokeKey
      };
    } else {
      headers = pageHeaders(own);
      headers['Content-Type'] = contentType;
      headers['Sorvik-Callback'] = `${callback}`;
      headers['Sorvik-Error'] = `${error}`;
      headers['Sorvik-Invoke-Key'] = invokeKey;
    }
    // No prototype: the request's reader must not reach page-defined members.
    const init = { __proto__: null, method: 'POST', body: data, headers };
    const request = apply(fetchFn, window, [commandUrl(cmd), init]);
    apply(then, request, [
      (response) => {
        const id = apply(getHeader, response.headers, responseName) === 'ok' ? callback : error;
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
    const envelope = {
      __proto__: null,
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolFailed },
      payload
    };
    // The key joins the message text only after serialisation, which may run
    // page code (toJSON, getters, a replaced JSON.stringify).
    const processed = processIpcMessage(envelope);
    const { data } = processed;
    processed.data = null;
    const text = apply(sliceText, data, [0, -1]) + invokeKeyMember;
    if (typeof portPost !== 'function') {
      window.__SORVIK_INTERNALS__.runCallback(error, 'the page has no message port to the host');
      return;
    }
    portPost(text);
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
