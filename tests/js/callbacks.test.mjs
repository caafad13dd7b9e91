import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

// Random values come from the page's crypto; a fixed sequence makes ids known.
const fixedIds = (...ids) =>
  `{ const queue = [${ids}]; window.crypto.getRandomValues = (array) => { array[0] = queue.shift(); return array; }; }`;

test('transformCallback registers under a random unsigned 32-bit id', () => {
  const page = loadPage();
  const ids = page.value(`Array.from({ length: 64 }, () => window.__SORVIK_INTERNALS__.transformCallback(() => {}))`);
  for (const id of ids) assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, String(id));
  assert.ok(new Set(ids).size > 60, 'ids are drawn at random');
  assert.equal(page.run('window.__SORVIK_INTERNALS__.callbacks.size'), new Set(ids).size);

  const edge = loadPage({ before: fixedIds(4294967295, 0) });
  assert.deepEqual(edge.value('[1, 2].map(() => window.__SORVIK_INTERNALS__.transformCallback(() => {}))'), [4294967295, 0]);
});

test('once-callbacks remove themselves, others stay until unregistered', () => {
  const page = loadPage();
  page.run(`globalThis.calls = [];
    const internals = window.__SORVIK_INTERNALS__;
    globalThis.onceId = internals.transformCallback((data) => { calls.push(['once', data]); return 'r1'; }, true);
    globalThis.keptId = internals.transformCallback((data) => { calls.push(['kept', data]); return 'r2'; });
    globalThis.emptyId = internals.transformCallback(undefined, true);`);
  const run = (id, data) => page.run(`window.__SORVIK_INTERNALS__.runCallback(${id}, ${JSON.stringify(data)})`);
  const ids = page.value('[onceId, keptId, emptyId]');
  assert.equal(page.run(`window.__SORVIK_INTERNALS__.callbacks.get(onceId)('direct')`), 'r1', 'the wrapper returns the result');
  run(ids[0], 'again');
  run(ids[1], { n: 1 });
  run(ids[1], { n: 2 });
  run(ids[2], 'no function');
  assert.deepEqual(page.value('calls'), [['once', 'direct'], ['kept', { n: 1 }], ['kept', { n: 2 }]]);
  assert.equal(page.warnings.length, 1, 'the used once-callback is gone');
  assert.equal(
    page.warnings[0][0],
    `[SORVIK] Couldn't find callback id ${ids[0]}. This can happen when the page is reloaded` +
      ' while the native side is still running an asynchronous operation.'
  );
  page.run('window.__SORVIK_INTERNALS__.unregisterCallback(keptId)');
  run(ids[1], 'late');
  assert.equal(page.warnings.length, 2);
  assert.ok(page.warnings[1][0].startsWith(`[SORVIK] Couldn't find callback id ${ids[1]}.`));
  assert.equal(page.run('window.__SORVIK_INTERNALS__.callbacks.size'), 0);
});

test('a reply for one command of several in flight settles only that command', () => {
  const page = loadPage({ before: fixedIds(10, 11, 20, 21), respond: () => new Promise(() => {}) });
  page.run(`globalThis.settled = [];
    window.__SORVIK_INTERNALS__.invoke('plugin:x|a').then((v) => settled.push(['a', v]), (e) => settled.push(['a!', e]));
    window.__SORVIK_INTERNALS__.invoke('plugin:x|b').then((v) => settled.push(['b', v]), (e) => settled.push(['b!', e]));`);
  page.run('window.__SORVIK_INTERNALS__.runCallback(21, "no")');
  page.run('window.__SORVIK_INTERNALS__.runCallback(10, "yes")');
  return new Promise((resolve) => setImmediate(resolve)).then(() => {
    assert.deepEqual(page.value('settled'), [['b!', 'no'], ['a', 'yes']]);
    assert.equal(page.run('window.__SORVIK_INTERNALS__.callbacks.size'), 0, 'each reply also drops its twin');
  });
});

test('convertFileSrc builds the URLs of the system schemes', () => {
  const cases = [
    [{}, "'photos/a b.png'", 'http://asset.localhost/photos%2Fa%20b.png'],
    [{}, "'C:\\\\Users\\\\me\\\\x#?.txt', 'asset'", 'http://asset.localhost/C%3A%5CUsers%5Cme%5Cx%23%3F.txt'],
    [{}, "'plugin:app|version', 'ipc'", 'http://ipc.localhost/plugin%3Aapp%7Cversion'],
    [{ scheme: 'https' }, "'index.html', 'sorvik'", 'https://sorvik.localhost/index.html'],
    [{ osName: 'android' }, "'a'", 'http://asset.localhost/a'],
    [{ osName: 'linux' }, "'photos/a b.png'", 'asset://localhost/photos%2Fa%20b.png'],
    [{ osName: 'linux' }, "'x', 'ipc'", 'ipc://localhost/x']
  ];
  for (const [options, args, url] of cases) {
    assert.equal(loadPage(options).run(`window.__SORVIK_INTERNALS__.convertFileSrc(${args})`), url, args);
  }
  const page = loadPage();
  page.run("window.encodeURIComponent = () => 'evil.example'");
  assert.equal(page.run("window.__SORVIK_INTERNALS__.convertFileSrc('a b')"), 'http://asset.localhost/a%20b');
});

test('the event dispatcher runs the listed listeners in order with their event id', () => {
  const page = loadPage();
  page.run(`globalThis.got = [];
    const internals = window.__SORVIK_INTERNALS__;
    const h1 = internals.transformCallback((e) => got.push(['h1', e.id, e.event, e.payload]));
    const h2 = internals.transformCallback((e) => got.push(['h2', e.id, e.event, e.payload]));
    const registry = Object.create(null);
    registry['sorvik://resize'] = Object.create(null);
    Object.defineProperty(registry['sorvik://resize'], '3', { value: { target: { kind: 'Any' }, handlerId: h1 }, configurable: true });
    Object.defineProperty(registry['sorvik://resize'], '7', { value: { target: { kind: 'Window', label: 'main' }, handlerId: h2 }, configurable: true });
    window['__internal_unstable_listeners_object_id__'] = registry;`);
  const dispatch = (event, ids) =>
    page.run(`(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: '${event}', payload: {"width":1,"height":2}}, ${JSON.stringify(ids)}) })()`);
  dispatch('sorvik://resize', [7, 5, 3]);
  dispatch('sorvik://move', [3]);
  dispatch('sorvik://resize', []);
  const payload = { width: 1, height: 2 };
  assert.deepEqual(page.value('got'), [
    ['h2', 7, 'sorvik://resize', payload],
    ['h1', 3, 'sorvik://resize', payload]
  ]);
  assert.deepEqual(page.warnings, []);

  const fresh = loadPage();
  assert.doesNotThrow(() =>
    fresh.run("window['__internal_unstable_listeners_function_id__']({ event: 'x', payload: null }, [1])"));
});
