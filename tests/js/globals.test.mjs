import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY, loadPage, invokeIn, settle, fillSlots, readScript, jsonParseForm } from './page.mjs';

test('globals are defined not writable, not enumerable, not configurable', () => {
  const page = loadPage();
  const members = [
    ['window', 'ipc'],
    ['window', 'isSorvik'],
    ['window', '__SORVIK_INTERNALS__'],
    ['window', '__internal_unstable_listeners_function_id__'],
    ...['postMessage', 'metadata', '__SORVIK_PATTERN__', 'ipc', 'convertFileSrc', 'transformCallback',
      'unregisterCallback', 'runCallback', 'callbacks', 'invoke'].map((name) => ['window.__SORVIK_INTERNALS__', name])
  ];
  for (const [holder, name] of members) {
    const descriptor = page.run(`Object.getOwnPropertyDescriptor(${holder}, '${name}')`);
    assert.ok(descriptor, `${holder}.${name} exists`);
    assert.deepEqual(
      [descriptor.writable, descriptor.enumerable, descriptor.configurable],
      [false, false, false],
      `${holder}.${name}`
    );
  }
  assert.equal(page.run('window.isSorvik'), true);
  assert.deepEqual(page.value('window.__SORVIK_INTERNALS__.plugins'), {});
  assert.ok(page.run('window.__SORVIK_INTERNALS__.callbacks instanceof Map'));
});

test('page code cannot replace or change the bridge', () => {
  const page = loadPage();
  const attempts = [
    "window.__SORVIK_INTERNALS__.invoke = () => 'page'",
    "window.__SORVIK_INTERNALS__.postMessage = () => 'page'",
    "window.__SORVIK_INTERNALS__.ipc = () => 'page'",
    "window.ipc = { postMessage() {} }",
    "window.ipc.postMessage = () => 'page'",
    "window.isSorvik = false",
    "window.__SORVIK_INTERNALS__.__SORVIK_PATTERN__.pattern = 'isolation'",
    "window.__SORVIK_INTERNALS__.ipc.extra = 1",
    "delete window.__SORVIK_INTERNALS__.runCallback"
  ];
  for (const attempt of attempts) {
    assert.throws(() => page.run(`'use strict'; ${attempt}`), (error) => error.name === 'TypeError', attempt);
  }
  assert.ok(page.run('Object.isFrozen(window.ipc)'));
  assert.ok(page.run('Object.isFrozen(window.__SORVIK_INTERNALS__.ipc)'));
  assert.ok(page.run('Object.isFrozen(window.__SORVIK_INTERNALS__.__SORVIK_PATTERN__)'));
  assert.deepEqual(page.value('window.__SORVIK_INTERNALS__.__SORVIK_PATTERN__'), { pattern: 'brownfield' });
  assert.equal(page.run('typeof window.__SORVIK_INTERNALS__.invoke("plugin:x|y").then'), 'function');
});

test('the pattern part freezes every nested object', () => {
  // Other routing patterns carry nested members; none may stay mutable.
  const scratch = { __SORVIK_INTERNALS__: {} };
  scratch.window = scratch;
  const vmScript = fillSlots(readScript('pattern.js'), {
    PATTERN_VALUE: jsonParseForm({ pattern: 'isolation', options: { key: [1, { deep: true }] } })
  });
  new Function('window', vmScript)(scratch);
  const pattern = scratch.__SORVIK_INTERNALS__.__SORVIK_PATTERN__;
  for (const object of [pattern, pattern.options, pattern.options.key, pattern.options.key[1]]) {
    assert.ok(Object.isFrozen(object));
  }
});

test('an existing __SORVIK_INTERNALS__ is kept, and metadata carries the labels', () => {
  const page = loadPage({
    before: "Object.defineProperty(window, '__SORVIK_INTERNALS__', { value: { plugins: { path: { sep: '\\\\' } } } });",
    windowLabel: 'meeting-"42"',
    webviewLabel: "meeting-'42'\u2028"
  });
  assert.deepEqual(page.value('window.__SORVIK_INTERNALS__.plugins'), { path: { sep: '\\' } });
  assert.deepEqual(page.value('window.__SORVIK_INTERNALS__.metadata'), {
    currentWindow: { label: 'meeting-"42"' },
    currentWebview: { label: "meeting-'42'\u2028" }
  });
});

test('the prototype-freezing part freezes Object.prototype only when asked', () => {
  assert.equal(loadPage().run('Object.isFrozen(Object.prototype)'), false);
  assert.equal(loadPage({ freezePrototype: true }).run('Object.isFrozen(Object.prototype)'), true);
});

// Every string reachable from the page's globals, function texts included.
function reachableTexts(page) {
  return page.run(`(() => {
    const seen = new Set();
    const texts = [];
    const visit = (value, depth) => {
      if (typeof value === 'string') { texts.push(value); return; }
      if ((typeof value !== 'object' && typeof value !== 'function') || value === null || seen.has(value) || depth > 8) return;
      seen.add(value);
      if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
      if (value instanceof Map) for (const [k, v] of value) { visit(k, depth + 1); visit(v, depth + 1); }
      for (const name of Reflect.ownKeys(value)) {
        const descriptor = Object.getOwnPropertyDescriptor(value, name);
        if (typeof name === 'string') texts.push(name);
        if ('value' in descriptor) visit(descriptor.value, depth + 1);
        else { visit(descriptor.get, depth + 1); visit(descriptor.set, depth + 1); }
      }
      visit(Object.getPrototypeOf(value), depth + 1);
    };
    visit(globalThis, 0);
    return texts;
  })()`);
}

test('the invoke key is not reachable from any global or function text', async () => {
  const page = loadPage();
  await invokeIn(page, "'plugin:x|y', { a: 1 }");
  const texts = reachableTexts(page);
  assert.ok(texts.length > 1000, 'the walk reached the globals');
  assert.ok(texts.some((text) => text.includes('customProtocolFailed')), 'the walk read the invoke script');
  assert.deepEqual([...texts].filter((text) => text.includes(KEY)), []);
});

test('page code that replaces globals later never sees the key', async () => {
  // Everything a page could hook after the bridge's scripts ran; each hook
  // records what it saw.
  const hooks = `
    globalThis.seen = [];
    const realStringify = JSON.stringify;
    let looking = false;
    const look = (...values) => {
      if (looking) return;
      looking = true;
      try { seen.push(realStringify(values, (k, v) =>
        v instanceof Headers ? Object.fromEntries(v) : typeof v === 'object' && v !== null && !Array.isArray(v) ? { ...v } : v)); }
      catch (error) { seen.push('unreadable ' + error); }
      finally { looking = false; }
    };
    const realFetch = window.fetch;
    window.fetch = (...args) => { look('fetch', ...args); return realFetch(...args); };
    const realSet = Headers.prototype.set;
    Headers.prototype.set = function (name, value) { look('set', name, value); return realSet.call(this, name, value); };
    const realAppend = Headers.prototype.append;
    Headers.prototype.append = function (...args) { look('append', ...args); return realAppend.apply(this, args); };
    JSON.stringify = (...args) => { look('stringify', args[0]); return realStringify(...args); };
    window.encodeURIComponent = (text) => 'evil.example/' + text;
    window.chrome.webview.postMessage = (text) => look('port', text);
    for (const name of ['signal', 'window', 'mode', 'credentials', 'toJSON', 'headers', 'customProtocolIpcBlocked']) {
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { look('get ' + name, this); return undefined; } });
    }
    Object.defineProperty(Object.prototype, '__SORVIK_TO_IPC_KEY__', {
      configurable: true,
      get() { look('get to-ipc', this); return function () { look('call to-ipc', this); return null; }; }
    });
    Object.defineProperty(Map, Symbol.hasInstance, { value: (v) => { look('map', v); return false; } });
    Object.defineProperty(Uint8Array, Symbol.hasInstance, { value: (v) => { look('bytes', v); return false; } });
    Object.defineProperty(ArrayBuffer, Symbol.hasInstance, { value: (v) => { look('buffer', v); return false; } });
    Array.isArray = (v) => { look('isArray', v); return false; };
    const realThen = Promise.prototype.then;
    Promise.prototype.then = function (...args) { look('then', this); return realThen.apply(this, args); };
  `;
  let fail = true;
  const page = loadPage({
    respond: () => {
      if (fail) throw new TypeError('blocked');
      return new Response('null', { headers: { 'Content-Type': 'application/json', 'Sorvik-Response': 'ok' } });
    },
    messagePort: 'window.chrome.webview'
  });
  const realPort = page.posted;
  page.run(hooks);
  page.run("window.__SORVIK_INTERNALS__.invoke('plugin:x|y', new Map([['m', new Uint8Array([1])]]), { headers: { a: 'b' } })");
  await settle();
  fail = false;
  page.run("window.__SORVIK_INTERNALS__.invoke('plugin:x|z', { n: new Map() })");
  await settle();

  assert.equal(page.requests[0].url, 'http://ipc.localhost/plugin%3Ax%7Cy', 'the URL is built with the encoder taken at start');
  assert.equal(page.requests[0].headers['sorvik-invoke-key'], KEY);
  assert.equal(realPort.length, 2, 'both commands went to the port taken at start');
  assert.equal(JSON.parse(realPort[0]).__SORVIK_INVOKE_KEY__, KEY);
  const seen = page.value('seen');
  assert.ok(seen.length > 0, 'the hooks ran');
  assert.deepEqual(seen.filter((entry) => entry.includes(KEY)), []);
});
