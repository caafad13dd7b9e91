// Loads the page scripts of sorvik/scripts/ into a vm context the way a web
// view does at document start, with a fake fetch and a fake host message port.
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import vm from 'node:vm';

const scriptsDir = new URL('../../sorvik/scripts/', import.meta.url);
// Trailing line feeds dropped, as the embedding does.
export const readScript = (name) => readFileSync(new URL(name, scriptsDir), 'utf8').replace(/\n+$/, '');

// The value form of a slot: JSON text with backslashes and single quotes escaped.
export const jsonParseForm = (value) =>
  `JSON.parse('${JSON.stringify(value).replace(/[\\']/g, (c) => '\\' + c)}')`;

export function fillSlots(text, slots) {
  const filled = text.replace(/__SORVIK_SLOT_([A-Z0-9_]+?)__/g, (whole, name) => {
    if (!(name in slots)) throw new Error(`slot ${name} left unfilled`);
    return slots[name];
  });
  for (const name of Object.keys(slots)) {
    if (!text.includes(`__SORVIK_SLOT_${name}__`)) throw new Error(`no slot ${name}`);
  }
  return filled;
}

export const KEY = 'k3y.Z85-valu3:n0t[x]';

export function bundleScript({ osName = 'windows', scheme = 'http', freezePrototype = false, ipcProtocol = true } = {}) {
  return fillSlots(readScript('bundle.js'), {
    FREEZE_PROTOTYPE: freezePrototype ? readScript('freeze_prototype.js') : '',
    PATTERN: fillSlots(readScript('pattern.js'), { PATTERN_VALUE: jsonParseForm({ pattern: 'brownfield' }) }),
    IPC_PROTOCOL: ipcProtocol ? readScript('ipc_protocol.js') : '',
    CORE: fillSlots(readScript('core.js'), {
      OS_NAME: jsonParseForm(osName),
      PROTOCOL_SCHEME: jsonParseForm(scheme)
    }),
    EVENT: readScript('event.js')
  });
}

// The document-start scripts in the order the web view registers them.
export function pageScripts(options = {}) {
  const {
    key = KEY,
    ipcUrl = 'http://ipc.localhost/',
    windowLabel = 'main',
    webviewLabel = 'main',
    messagePort = 'window.chrome.webview'
  } = options;
  return [
    fillSlots(readScript('message_port.js'), { MESSAGE_PORT: messagePort }),
    readScript('init.js'),
    fillSlots(readScript('invoke.js'), {
      INVOKE_KEY: JSON.stringify(key),
      IPC_URL: jsonParseForm(ipcUrl),
      PROCESS_IPC_MESSAGE: readScript('process_ipc_message.js')
    }),
    fillSlots(readScript('metadata.js'), {
      WINDOW_LABEL: JSON.stringify(windowLabel),
      WEBVIEW_LABEL: JSON.stringify(webviewLabel)
    }),
    bundleScript(options)
  ];
}

const requestInitMembers = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
  'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];

// Reads fetch's "headers" member as a browser does (HeadersInit): an object
// with an iterator is a list of pairs, read through that iterator, which may
// be page code; any other object is a record of its own properties.
function readHeadersInit(init) {
  const out = {};
  if (init === undefined) return out;
  const iterator = init[Symbol.iterator];
  if (iterator !== undefined) {
    for (const pair of { [Symbol.iterator]: () => Reflect.apply(iterator, init, []) }) {
      const [name, value] = Array.from(pair);
      out[String(name).toLowerCase()] = String(value);
    }
    return out;
  }
  for (const name of Reflect.ownKeys(init)) {
    if (Reflect.getOwnPropertyDescriptor(init, name)?.enumerable) out[String(name).toLowerCase()] = String(init[name]);
  }
  return out;
}

// respond(request) gives a Response, or throws to make the fetch fail.
// prepare(page), if given, sets up the page's globals before any script runs.
export function loadPage({ respond = () => okJson(null), before = '', prepare, ...options } = {}) {
  const page = { requests: [], posted: [], warnings: [], errors: [], intervals: [] };
  const context = vm.createContext({
    console: {
      warn: (...args) => page.warnings.push(args),
      error: (...args) => page.errors.push(args),
      log: () => {}
    },
    crypto: { getRandomValues: (array) => webcrypto.getRandomValues(array) },
    Headers,
    Response,
    fetch: async (url, init) => {
      // A browser reads every member of the request's options, own or not.
      for (const name of requestInitMembers) void init[name];
      const body = init.body;
      const request = {
        url,
        method: init.method,
        headers: readHeadersInit(init.headers),
        body: typeof body === 'string' ? body : body && [...new Uint8Array(body.buffer ?? body, body.byteOffset, body.byteLength)]
      };
      page.requests.push(request);
      return respond(request);
    },
    // Intervals run only when a test fires them.
    setInterval: (fn, ms) => page.intervals.push({ fn, ms, cleared: false }) - 1,
    clearInterval: (id) => { page.intervals[id].cleared = true; },
    chrome: { webview: { postMessage: (text) => page.posted.push(text) } }
  });
  page.context = context;
  page.run = (code) => vm.runInContext(code, context);
  // A copy in this realm, so that assertions compare plain values.
  page.value = (code) => structuredClone(page.run(code));
  page.run('globalThis.window = globalThis;');
  if (prepare) prepare(page);
  if (before) page.run(before);
  // As in a web view, a script that throws does not stop the ones after it.
  page.scriptErrors = [];
  for (const script of pageScripts(options)) {
    try {
      page.run(script);
    } catch (error) {
      page.scriptErrors.push(error);
    }
  }
  return page;
}

export const okJson = (value) =>
  new Response(JSON.stringify(value), { headers: { 'Content-Type': 'application/json', 'Sorvik-Response': 'ok' } });

// Lets fetch promises, body reads and callbacks settle.
export const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
};

// Runs invoke in the page and reports how its promise ended.
export async function invokeIn(page, args) {
  page.run(`globalThis.__outcome = undefined;
    window.__SORVIK_INTERNALS__.invoke(${args}).then(
      (value) => { globalThis.__outcome = { resolved: value }; },
      (value) => { globalThis.__outcome = { rejected: value }; });`);
  await settle();
  return page.value('globalThis.__outcome');
}
