import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY, loadPage, okJson, settle, invokeIn } from './page.mjs';

// Page code that watches every place the key could pass on its way to fetch
// or the message port. Each hook records what it was handed into __seen.
const hooks = `(() => {
  const seen = (globalThis.__seen = globalThis.__seen || []);
  // No spread or for-of here: the array iterator below is hooked too.
  const record = function () { for (let i = 0; i < arguments.length; i++) seen.push(arguments[i]); };
  const headers = Headers.prototype;
  const iterate = headers[Symbol.iterator], set = headers.set, append = headers.append;
  headers[Symbol.iterator] = function () { record(this); return Reflect.apply(iterate, this, []); };
  headers.set = function (name, value) { record(this, name, value); return Reflect.apply(set, this, [name, value]); };
  headers.append = function (name, value) { record(this, name, value); return Reflect.apply(append, this, [name, value]); };
  for (const name of ['Sorvik-Invoke-Key', 'sorvik-invoke-key', '__SORVIK_INVOKE_KEY__', 'headers', 'body',
    'method', 'toJSON', 'customProtocolIpcBlocked', Symbol.iterator]) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { record(this); return undefined; },
      set(value) {
        record(this, value);
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      }
    });
  }
  const arrayIterator = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = function () { record(this); return Reflect.apply(arrayIterator, this, []); };
  const stringify = JSON.stringify;
  JSON.stringify = function (value, replacer, space) {
    record(value, replacer);
    const text = Reflect.apply(stringify, JSON, [value, replacer, space]);
    record(text);
    return text;
  };
})();`;

const originalHeaders = {
  iterator: Headers.prototype[Symbol.iterator],
  set: Headers.prototype.set,
  append: Headers.prototype.append
};
// Headers comes from this realm, so its hooks are undone after each case.
const restoreHeaders = () => {
  Headers.prototype[Symbol.iterator] = originalHeaders.iterator;
  Headers.prototype.set = originalHeaders.set;
  Headers.prototype.append = originalHeaders.append;
};

// Whether the key is anywhere in a recorded value, read without running any
// getter or iterator the page may have planted.
function holdsKey(value, visited = new Set()) {
  if (typeof value === 'string') return value.includes(KEY);
  if ((typeof value !== 'object' && typeof value !== 'function') || value === null || visited.has(value)) return false;
  visited.add(value);
  if (value instanceof Headers) {
    const entries = Reflect.apply(Headers.prototype.entries, value, []);
    for (let step = entries.next(); !step.done; step = entries.next()) {
      if (holdsKey(step.value[0], visited) || holdsKey(step.value[1], visited)) return true;
    }
    return false;
  }
  for (const name of Reflect.ownKeys(value)) {
    const descriptor = Reflect.getOwnPropertyDescriptor(value, name);
    if (descriptor && 'value' in descriptor && holdsKey(descriptor.value, visited)) return true;
  }
  return false;
}

const assertNeverSeen = (page) => {
  const seen = page.context.__seen || [];
  assert.ok(seen.length > 0, 'the hooks ran');
  assert.equal(seen.some((value) => holdsKey(value)), false, 'page code saw the key');
};

test('page code hooking the way to fetch never sees the key, and invoke still works', async (t) => {
  for (const when of ['before', 'after']) {
    await t.test(when, async () => {
      try {
        const page = loadPage({ before: when === 'before' ? hooks : '', respond: () => okJson({ done: true }) });
        assert.deepEqual(page.scriptErrors, []);
        if (when === 'after') page.run(hooks);
        const outcome = await invokeIn(page, "'plugin:x|y', { a: [1, 2] }, { headers: { 'X-Page': 'yes' } }");
        assert.deepEqual(outcome, { resolved: { done: true } });
        const [request] = page.requests;
        assert.equal(request.headers['sorvik-invoke-key'], KEY);
        assert.equal(request.headers['x-page'], 'yes');
        assert.equal(request.body, '{"a":[1,2]}');
        assertNeverSeen(page);
      } finally {
        restoreHeaders();
      }
    });
  }
});

test('page code hooking the way to the message port never sees the key, and invoke still works', async (t) => {
  for (const when of ['before', 'after']) {
    await t.test(when, async () => {
      try {
        const page = loadPage({
          before: when === 'before' ? hooks : '',
          respond: () => {
            throw new TypeError('blocked');
          }
        });
        if (when === 'after') page.run(hooks);
        page.run(`globalThis.__result = undefined;
          window.__SORVIK_INTERNALS__.invoke('plugin:x|y', { a: 1 }, { headers: { 'X-Page': 'yes' } })
            .then((value) => { globalThis.__result = value; });`);
        await settle();
        assert.equal(page.posted.length, 1);
        const message = JSON.parse(page.posted[0]);
        assert.equal(message.__SORVIK_INVOKE_KEY__, KEY);
        assert.equal(message.cmd, 'plugin:x|y');
        assert.deepEqual(message.payload, { a: 1 });
        assert.deepEqual(message.options, { headers: { 'X-Page': 'yes' }, customProtocolIpcBlocked: true });
        page.run(`window.__SORVIK_INTERNALS__.runCallback(${message.callback}, 'answer')`);
        await settle();
        assert.equal(page.run('globalThis.__result'), 'answer');
        assertNeverSeen(page);
      } finally {
        restoreHeaders();
      }
    });
  }
});

test('a payload that serialises to something other than an object cannot move the key', async () => {
  // The key is appended after the page's serialisation; a hostile stringify
  // can only spoil its own message, which the host then refuses.
  const page = loadPage({
    before: `JSON.stringify = () => '{"cmd":"plugin:x|y","payload":{"open":"';`,
    respond: () => Promise.reject(new TypeError('blocked'))
  });
  page.run("window.__SORVIK_INTERNALS__.invoke('plugin:x|y')");
  await settle();
  assert.equal(page.posted.length, 1);
  assert.throws(() => JSON.parse(page.posted[0]));
});
