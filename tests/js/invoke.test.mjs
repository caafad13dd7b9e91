import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY, loadPage, okJson, settle, invokeIn, readScript } from './page.mjs';

const callbackIds = (page) => page.value('[...window.__SORVIK_INTERNALS__.callbacks.keys()]');

test('invoke posts the command to the ipc URL with the bridge headers', async (t) => {
  const cases = [
    { ipcUrl: 'http://ipc.localhost/', url: 'http://ipc.localhost/plugin%3Aapp%7Cversion' },
    { ipcUrl: 'https://ipc.localhost/', url: 'https://ipc.localhost/plugin%3Aapp%7Cversion' },
    { ipcUrl: 'ipc://localhost/', url: 'ipc://localhost/plugin%3Aapp%7Cversion' }
  ];
  for (const { ipcUrl, url } of cases) {
    await t.test(ipcUrl, async () => {
      const page = loadPage({ ipcUrl, respond: () => new Promise(() => {}) });
      page.run("window.__SORVIK_INTERNALS__.invoke('plugin:app|version')");
      await settle();
      assert.equal(page.requests.length, 1);
      const [request] = page.requests;
      const [callback, error] = callbackIds(page);
      assert.equal(request.url, url);
      assert.equal(request.method, 'POST');
      assert.equal(request.body, '{}');
      assert.deepEqual(request.headers, {
        'content-type': 'application/json',
        'sorvik-callback': String(callback),
        'sorvik-error': String(error),
        'sorvik-invoke-key': KEY
      });
      assert.notEqual(callback, error);
    });
  }
});

test('each call is posted to its own command\'s URL, and a command object is read on every call', async () => {
  const page = loadPage({ ipcUrl: 'ipc://localhost/', respond: () => new Promise(() => {}) });
  page.run(`globalThis.reads = 0;
    globalThis.command = { toString: () => { reads++; return 'plugin:x|' + reads; } };
    for (const cmd of ['plugin:a|b', 'plugin:a|b', 'plugin:c|d', command, command, 'plugin:a|b'])
      window.__SORVIK_INTERNALS__.invoke(cmd);`);
  await settle();
  assert.deepEqual(page.requests.map((request) => request.url), [
    'ipc://localhost/plugin%3Aa%7Cb',
    'ipc://localhost/plugin%3Aa%7Cb',
    'ipc://localhost/plugin%3Ac%7Cd',
    'ipc://localhost/plugin%3Ax%7C1',
    'ipc://localhost/plugin%3Ax%7C2',
    'ipc://localhost/plugin%3Aa%7Cb'
  ]);
  assert.equal(page.run('reads'), 2);
});

test('payload kinds become the request body', async (t) => {
  const json = 'application/json';
  const bytes = 'application/octet-stream';
  const cases = [
    ['object', "{ a: 1, b: 'x', c: [true, null] }", json, '{"a":1,"b":"x","c":[true,null]}'],
    ['null', 'null', json, 'null'],
    ['string', "'text'", json, '"text"'],
    ['Map', "new Map([['a', 1], ['b', new Map([['c', 2]])]])", json, '{"a":1,"b":{"c":2}}'],
    ['Uint8Array', 'new Uint8Array([0, 7, 255])', bytes, [0, 7, 255]],
    ['ArrayBuffer', 'new Uint8Array([4, 5]).buffer', bytes, [4, 5]],
    ['DataView', 'new DataView(new Uint8Array([9, 8, 7]).buffer, 1)', bytes, [8, 7]],
    ['array of byte values', '[1, 2, 255]', bytes, [1, 2, 255]],
    ['nested Uint8Array', '{ data: new Uint8Array([1, 2]) }', json, '{"data":[1,2]}'],
    ['nested ArrayBuffer', '{ data: new Uint8Array([3]).buffer }', json, '{"data":[3]}'],
    ['Uint8Array inside a Map', "new Map([['d', new Uint8Array([6])]])", json, '{"d":[6]}'],
    ['Map of a subclass', "new (class extends Map {})([['k', 1]])", json, '{"k":1}'],
    ['Map in a prototype-less object', "Object.assign(Object.create(null), { m: new Map([['z', 3]]) })", json, '{"m":{"z":3}}'],
    [
      'to-ipc member',
      "{ rid: { id: 5, __SORVIK_TO_IPC_KEY__() { return this.id * 2; } }, other: { __SORVIK_TO_IPC_KEY__: () => ({ kind: 'x' }) } }",
      json,
      '{"rid":10,"other":{"kind":"x"}}'
    ],
    ['top-level to-ipc member', '{ __SORVIK_TO_IPC_KEY__: () => [1] }', json, '[1]']
  ];
  for (const [name, payload, contentType, body] of cases) {
    await t.test(name, async () => {
      const page = loadPage();
      await invokeIn(page, `'plugin:x|y', ${payload}`);
      const [request] = page.requests;
      assert.equal(request.headers['content-type'], contentType);
      assert.deepEqual(request.body, body);
    });
  }
});

test('page headers pass through but never replace the bridge headers', async () => {
  const page = loadPage();
  await invokeIn(
    page,
    `'plugin:x|y', {}, { headers: { 'sorvik-invoke-key': 'forged', 'SORVIK-CALLBACK': '1',
      'Sorvik-Error': '2', 'content-type': 'text/plain', 'Sorvik-Channel-Id': '7', 'X-Page': 'yes' } }`
  );
  const { headers } = page.requests[0];
  assert.equal(headers['sorvik-invoke-key'], KEY);
  assert.equal(headers['content-type'], 'application/json');
  assert.notEqual(headers['sorvik-callback'], '1');
  assert.notEqual(headers['sorvik-error'], '2');
  assert.equal(headers['sorvik-channel-id'], '7');
  assert.equal(headers['x-page'], 'yes');
});

test('options without page headers send the bridge headers alone, in their order, and are read once', async (t) => {
  for (const options of ['{}', '{ headers: undefined }', '{ headers: null }', 'counted']) {
    await t.test(options, async () => {
      const page = loadPage({ respond: () => new Promise(() => {}) });
      page.run(`globalThis.reads = 0;
        globalThis.counted = { get headers() { reads++; return undefined; } };
        window.__SORVIK_INTERNALS__.invoke('plugin:x|y', {}, ${options});`);
      await settle();
      const [callback, error] = callbackIds(page);
      assert.deepEqual(Object.entries(page.requests[0].headers), [
        ['content-type', 'application/json'],
        ['sorvik-callback', String(callback)],
        ['sorvik-error', String(error)],
        ['sorvik-invoke-key', KEY]
      ]);
      assert.equal(page.run('reads'), options === 'counted' ? 1 : 0);
    });
  }
});

test('a message that cannot be sent rejects its command', async () => {
  const page = loadPage();
  const { rejected } = await invokeIn(page, "'plugin:x|y', {}, { headers: { 'bad name': 'x' } }");
  assert.equal(rejected.name, 'TypeError');
  assert.deepEqual(page.requests, []);
  assert.deepEqual(callbackIds(page), []);
});

test('replies resolve or reject the promise by the response header and content type', async (t) => {
  const reply = (body, headers, status = 200) => () => new Response(body, { status, headers });
  const cases = [
    ['ok JSON', reply('{"version":"3.1.56"}', { 'Content-Type': 'application/json', 'Sorvik-Response': 'ok' }),
      { resolved: { version: '3.1.56' } }],
    ['ok JSON number', reply('42', { 'Content-Type': 'application/json', 'Sorvik-Response': 'ok' }), { resolved: 42 }],
    ['error JSON', reply('"Command plugin:x|y not allowed by ACL"', { 'Content-Type': 'application/json', 'Sorvik-Response': 'error' }),
      { rejected: 'Command plugin:x|y not allowed by ACL' }],
    ['405 text', reply('only POST and OPTIONS are allowed', { 'Content-Type': 'text/plain' }, 405),
      { rejected: 'only POST and OPTIONS are allowed' }],
    ['500 text', reply('failed to acquire webview reference', { 'Content-Type': 'text/plain' }, 500),
      { rejected: 'failed to acquire webview reference' }],
    ['ok text', reply('plain', { 'Content-Type': 'text/plain', 'Sorvik-Response': 'ok' }), { resolved: 'plain' }],
    ['content type before the first comma', reply('[1]', { 'Content-Type': 'application/json, text/plain', 'Sorvik-Response': 'ok' }),
      { resolved: [1] }],
    ['response value other than ok', reply('"x"', { 'Content-Type': 'application/json', 'Sorvik-Response': 'OK' }), { rejected: 'x' }]
  ];
  for (const [name, respond, outcome] of cases) {
    await t.test(name, async () => {
      const page = loadPage({ respond });
      assert.deepEqual(await invokeIn(page, "'plugin:x|y'"), outcome);
      assert.deepEqual(callbackIds(page), [], 'both callbacks are gone');
      assert.equal(page.warnings.length, 0);
    });
  }
});

test('binary replies and replies without a content type arrive as an ArrayBuffer', async (t) => {
  for (const contentType of ['application/octet-stream', 'image/png', null]) {
    await t.test(String(contentType), async () => {
      const headers = { 'Sorvik-Response': 'ok' };
      if (contentType) headers['Content-Type'] = contentType;
      const page = loadPage({ respond: () => new Response(new Uint8Array([1, 2, 3]), { headers }) });
      if (!contentType) {
        // A Uint8Array body gets no type of its own; make sure none is there.
        assert.equal(new Response(new Uint8Array([1])).headers.get('Content-Type'), null);
      }
      const { resolved } = await invokeIn(page, "'plugin:x|y'");
      assert.ok(resolved instanceof ArrayBuffer);
      assert.deepEqual([...new Uint8Array(resolved)], [1, 2, 3]);
    });
  }
});

test('an unreadable reply body rejects the command and does not send it again', async () => {
  const page = loadPage({
    respond: () => new Response('{not json', { headers: { 'Content-Type': 'application/json', 'Sorvik-Response': 'ok' } })
  });
  const { rejected } = await invokeIn(page, "'plugin:x|y'");
  assert.equal(rejected.name, 'SyntaxError');
  assert.equal(page.requests.length, 1);
  assert.deepEqual(page.posted, []);
  assert.deepEqual(page.warnings, []);
});

test('a failed fetch switches the document to the message port for good', async () => {
  const page = loadPage({
    respond: () => {
      throw new TypeError('blocked');
    }
  });
  page.run(`globalThis.outcomes = [];
    window.__SORVIK_INTERNALS__.invoke('plugin:x|first', new Uint8Array([1, 2]), { headers: { 'X-Page': 'yes' } })
      .then((value) => outcomes.push(['first', value]));`);
  await settle();
  assert.equal(page.requests.length, 1);
  assert.equal(page.warnings.length, 1);
  assert.equal(page.warnings[0][0], 'IPC custom protocol failed, Sorvik will now use the postMessage interface instead');
  assert.equal(page.warnings[0][1].message, 'blocked');
  assert.equal(page.posted.length, 1);
  const [callback, error] = callbackIds(page);
  assert.equal(
    page.posted[0],
    JSON.stringify({
      cmd: 'plugin:x|first',
      callback,
      error,
      options: { headers: { 'X-Page': 'yes' }, customProtocolIpcBlocked: true },
      payload: [1, 2],
      __SORVIK_INVOKE_KEY__: KEY
    })
  );

  // The native side answers inline on this route.
  page.run(`window.__SORVIK_INTERNALS__.runCallback(${callback}, 'done')`);
  await settle();
  assert.deepEqual(page.value('outcomes'), [['first', 'done']]);

  page.run("window.__SORVIK_INTERNALS__.invoke('plugin:x|second')");
  await settle();
  assert.equal(page.requests.length, 1, 'no further fetch');
  assert.equal(page.warnings.length, 1, 'no further warning');
  const second = JSON.parse(page.posted[1]);
  assert.equal(second.cmd, 'plugin:x|second');
  assert.deepEqual(second.payload, {});
  assert.deepEqual(second.options, { customProtocolIpcBlocked: true });
  assert.equal(second.__SORVIK_INVOKE_KEY__, KEY);
});

test('without a host message port the fallback rejects the command', async () => {
  const page = loadPage({ before: 'delete globalThis.chrome;', respond: () => Promise.reject(new TypeError('blocked')) });
  assert.equal(page.run('typeof window.ipc'), 'undefined');
  assert.equal(page.scriptErrors.length, 1, 'only the message-port script fails');
  assert.deepEqual(await invokeIn(page, "'plugin:x|y'"), { rejected: 'the page has no message port to the host' });
});

test('invoke waits for the routing part and then sends in order', async () => {
  const page = loadPage({ ipcProtocol: false, respond: () => okJson('r') });
  page.run(`globalThis.order = [];
    window.__SORVIK_INTERNALS__.invoke('plugin:x|a').then((v) => order.push('a'));
    window.__SORVIK_INTERNALS__.invoke('plugin:x|b').then((v) => order.push('b'));`);
  await settle();
  assert.equal(page.requests.length, 0);
  assert.equal(page.intervals.length, 1, 'one poll for both');
  const [poll] = page.intervals;
  assert.equal(poll.ms, 50);
  poll.fn();
  assert.equal(page.requests.length, 0, 'still waiting');
  page.run(readScript('ipc_protocol.js'));
  poll.fn();
  await settle();
  assert.ok(poll.cleared);
  assert.deepEqual(page.requests.map((r) => r.url.split('%7C')[1]), ['a', 'b']);
  assert.deepEqual(page.value('order'), ['a', 'b']);
});
