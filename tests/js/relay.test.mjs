// The desktop backend's message route: the page world's port hands its node to
// the relay, texts reach the host's handler as the document's URL, a line break
// and the text, and answers come back as "<callback id>\n<JSON text>" or, when
// large, as [callback id, JSON text].
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settle } from './page.mjs';

// Random values come from the page's crypto; a fixed sequence makes ids known.
const fixedIds = (...ids) =>
  `{ const queue = [${ids}]; window.crypto.getRandomValues = (array) => { array[0] = queue.shift(); return array; }; }`;
import { loadDesktopPage } from './worlds.mjs';

const orders = [
  { name: 'relay after the page scripts', relayFirst: false },
  { name: 'relay before the page scripts', relayFirst: true }
];

// A callback registered in the page that records what it is run with.
const recorder = (page) =>
  page.run(`globalThis.got = []; window.__SORVIK_INTERNALS__.transformCallback((value) => got.push(value))`);

test('the relay takes the node in either order and posts the URL, a line break and the text, in the same turn', () => {
  for (const { name, relayFirst } of orders) {
    const { page, host } = loadDesktopPage({ relayFirst });
    assert.deepEqual(page.scriptErrors, [], name);
    page.run(`window.ipc.postMessage('first'); window.ipc.postMessage('two\\nlines'); window.ipc.postMessage('');`);
    // The web view's URL may already be the next document's: each text goes
    // with the URL the relay reads when the text comes.
    host.document.href = 'sorvik://localhost/next.html?a=1#b';
    page.run(`window.ipc.postMessage('after')`);
    assert.deepEqual(
      host.posted.map((post) => post.text),
      [
        'sorvik://localhost/index.html\nfirst',
        'sorvik://localhost/index.html\ntwo\nlines',
        'sorvik://localhost/index.html\n',
        'sorvik://localhost/next.html?a=1#b\nafter'
      ],
      name
    );
  }
});

test('the port carries texts only', () => {
  const { page, host } = loadDesktopPage();
  page.run(`for (const value of [42, null, undefined, {}, ['text'], new String('boxed'), () => 'f']) window.ipc.postMessage(value);`);
  assert.deepEqual(host.posted, []);
});

test('an answer in either form runs the callback it names, whatever its id, with its JSON value', async () => {
  const values = [null, 0, 'text', 'a\nb', { nested: { list: [1, 'two\n'] } }, [true, false]];
  const ids = [0, 1, 2147483647, 2147483648, 4294967295, 3000000000];
  const forms = [
    { form: 'joined', answer: (id, text) => `${id}\n${text}` },
    { form: 'array', answer: (id, text) => [id, text] }
  ];
  for (const { name, relayFirst } of orders) {
    for (const { form, answer } of forms) {
      for (const [index, value] of values.entries()) {
        const { page, host } = loadDesktopPage({ relayFirst, before: fixedIds(ids[index]) });
        const id = recorder(page);
        assert.equal(id, ids[index]);
        page.run(`window.ipc.postMessage('ask')`);
        host.posted[0].answer(answer(id, JSON.stringify(value, null, 2)));
        await settle();
        assert.deepEqual(page.value('got'), [value], `${name}, ${form}: ${JSON.stringify(value)}`);
        assert.deepEqual(page.warnings, []);
      }
    }
  }
});

test('an empty answer, one of another shape or a refused post runs nothing, and the route stays usable', async () => {
  const { page, host } = loadDesktopPage();
  const id = recorder(page);
  const settlements = [
    (post) => post.answer(null),
    (post) => post.answer(''),
    (post) => post.answer(undefined),
    (post) => post.answer(7),
    (post) => post.answer(`${id}`),
    (post) => post.answer(`\n1`),
    (post) => post.answer(`+${id}\n1`),
    (post) => post.answer(`-1\n1`),
    (post) => post.answer(` ${id}\n1`),
    (post) => post.answer(`${id}.0\n1`),
    (post) => post.answer(`4294967296\n1`),
    (post) => post.answer(`00000000000${id}\n1`),
    (post) => post.answer([id]),
    (post) => post.answer([id, 1]),
    (post) => post.answer([id, '1', 'more']),
    (post) => post.answer({ 0: id, 1: '1', length: 2 }),
    (post) => post.refuse(new Error('the web view went away'))
  ];
  for (const settleIt of settlements) {
    page.run(`window.ipc.postMessage('ask')`);
    settleIt(host.posted.at(-1));
  }
  await settle();
  assert.deepEqual(page.value('got'), []);
  page.run(`window.ipc.postMessage('ask again')`);
  host.posted.at(-1).answer([id, '"late"']);
  await settle();
  assert.deepEqual(page.value('got'), ['late']);
  assert.equal(host.posted.at(-1).text, 'sorvik://localhost/index.html\nask again');
});

test('a command sent over the port after the scheme failed gets its reply through the relay', async () => {
  const { page, host } = loadDesktopPage({
    respond: () => {
      throw new TypeError('Load failed');
    }
  });
  page.run(`window.__SORVIK_INTERNALS__.invoke('plugin:app|version', { n: 1 }).then((value) => { globalThis.outcome = value; })`);
  await settle();
  assert.equal(host.posted.length, 1);
  const posted = host.posted[0].text;
  const split = posted.indexOf('\n');
  assert.equal(posted.slice(0, split), 'sorvik://localhost/index.html');
  const message = JSON.parse(posted.slice(split + 1));
  assert.equal(message.cmd, 'plugin:app|version');
  assert.deepEqual(message.payload, { n: 1 });
  host.posted[0].answer([message.callback, '{"version":"1.2.3"}']);
  await settle();
  assert.deepEqual(page.value('outcome'), { version: '1.2.3' });
});

test('page code cannot take the node, and replaced globals and prototypes never see a text', async () => {
  for (const { name, relayFirst } of orders) {
    const { page, host } = loadDesktopPage({ relayFirst });
    const id = recorder(page);
    page.run(`
      globalThis.seen = [];
      const note = (what) => (...args) => { seen.push([what, ...args.map(String)]); };
      // A second taker: asks for the node again and listens for the offer.
      window.addEventListener('sorvik-port', (event) => seen.push(['offered', String(event.relatedTarget)]));
      window.dispatchEvent(new Event('sorvik-port-wanted'));
      const data = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data');
      Object.defineProperty(CharacterData.prototype, 'data', {
        get() { note('get data')(); return data.get.call(this); },
        set(value) { note('set data')(value); data.set.call(this, value); }
      });
      const dispatch = EventTarget.prototype.dispatchEvent;
      EventTarget.prototype.dispatchEvent = function (event) { note('dispatch')(event.type); return dispatch.call(this, event); };
      EventTarget.prototype.addEventListener = note('listen');
      JSON.parse = note('parse');
      String.prototype.indexOf = note('indexOf');
      String.prototype.slice = note('slice');
      Object.defineProperty(UIEvent.prototype, 'detail', { get() { note('detail')(); return 0; } });
      Object.create = note('create');
    `);
    page.run(`window.ipc.postMessage('secret')`);
    assert.deepEqual(host.posted.map((post) => post.text), ['sorvik://localhost/index.html\nsecret'], name);
    host.posted[0].answer([id, '{"answer":"secret"}']);
    await settle();
    assert.deepEqual(page.value('got'), [{ answer: 'secret' }], name);
    assert.deepEqual(page.value('seen'), [], name);
  }
});
