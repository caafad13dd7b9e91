// The shell's and the opener's link-click scripts in a page with a small DOM:
// which of them sends which command for a click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, readScript, settle } from './page.mjs';

// Just enough of a document: elements with parents, open shadow roots whose
// events are retargeted to their host, listeners per node, bubbling clicks.
const DOM = `
class Node {
  constructor(name) { this.nodeName = name; this.parentElement = null; this.listeners = []; }
  addEventListener(type, fn, capture) { this.listeners.push({ type, fn, capture: !!capture }); }
  append(child) { child.parentElement = this; return child; }
}
class Element extends Node { matches(selector) { return selector.toUpperCase() === this.nodeName; } }
globalThis.Node = Node;
const windowListeners = [];
window.addEventListener = (type, fn, capture) => windowListeners.push({ type, fn, capture: !!capture });
globalThis.document = new Node('#document');
document.readyState = globalThis.__readyState ?? 'complete';
document.body = globalThis.__noBody ? null : new Element('BODY');
document.querySelector = (selector) => (selector === 'body' ? document.body : null);
globalThis.makeElement = (name, props = {}, parent = document.body) => {
  const element = Object.assign(new Element(name.toUpperCase()), props);
  if (parent) parent.append(element);
  return element;
};
// A shadow root under host: its children's clicks reach outer listeners with host as target.
globalThis.makeShadowRoot = (host) => Object.assign(new Node('#document-fragment'), { host });
globalThis.fire = (type) => windowListeners.filter((l) => l.type === type).forEach((l) => l.fn({ type }));
globalThis.click = (target, keys = {}) => {
  const path = [];
  for (let node = target; node; node = node.parentElement ?? node.host) path.push(node);
  path.push(document, window);
  let prevented = false;
  const event = {
    type: 'click', button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, ...keys,
    get defaultPrevented() { return prevented; },
    preventDefault() { prevented = true; },
    composedPath: () => path.slice()
  };
  const thrown = [];
  for (const node of path) {
    event.target = retarget(path, node);
    const listeners = node === window ? windowListeners : node.listeners;
    for (const l of listeners.filter((l) => l.type === 'click' && !l.capture)) {
      try { l.fn(event); } catch (error) { thrown.push(error.constructor.name); }
    }
  }
  return { prevented, thrown };
};
// The target as seen from node: the host of the outermost shadow root passed
// on the way up, or the target itself.
function retarget(path, node) {
  let seen = path[0];
  for (const n of path.slice(0, path.indexOf(node))) if (n.host) seen = n.host;
  return seen;
}
`;

const serviceScript = (name) => `(function () { ${readScript(name)} })();`;

function linkPage({ readyState = 'complete', noBody = false, opener = true } = {}) {
  const page = loadPage({ before: `globalThis.__readyState = ${JSON.stringify(readyState)}; globalThis.__noBody = ${noBody};` + DOM });
  page.context.URL = URL;
  page.run(serviceScript('shell_open_links.js'));
  if (opener) page.run(serviceScript('opener_open_links.js'));
  return page;
}

// The commands sent so far, as [command, body].
const sent = async (page) => {
  await settle();
  return page.requests.map((r) => [decodeURIComponent(r.url.slice('http://ipc.localhost/'.length)), JSON.parse(r.body)]);
};

test('which script sends what for a click', async (t) => {
  const shell = (href) => [['plugin:shell|open', { path: href }]];
  const opener = (href) => [['plugin:opener|open_url', { url: href }]];
  const cases = [
    ['_blank https link', { href: 'https://example.com/a', target: '_blank' }, {}, shell('https://example.com/a'), true],
    ['_blank mailto link', { href: 'mailto:a@example.com', target: '_blank' }, {}, shell('mailto:a@example.com'), true],
    ['_blank tel link', { href: 'tel:+4912', target: '_blank' }, {}, shell('tel:+4912'), true],
    ['_blank with Alt held', { href: 'https://example.com/', target: '_blank' }, { altKey: true }, shell('https://example.com/'), true],
    ['Ctrl-click without target', { href: 'https://example.com/x', target: '' }, { ctrlKey: true }, opener('https://example.com/x'), true],
    ['Shift-click without target', { href: 'http://example.com/', target: '' }, { shiftKey: true }, opener('http://example.com/'), true],
    ['Ctrl-click on a tel link', { href: 'tel:0123', target: '' }, { ctrlKey: true }, opener('tel:0123'), true],
    ['plain click without target', { href: 'https://example.com/', target: '' }, {}, [], false],
    ['Ctrl and Meta without target', { href: 'https://example.com/', target: '' }, { ctrlKey: true, metaKey: true }, [], false],
    ['Ctrl and Alt without target', { href: 'https://example.com/', target: '' }, { ctrlKey: true, altKey: true }, [], false],
    ['_blank link of another scheme', { href: 'ftp://example.com/', target: '_blank' }, {}, [], false],
    ['Ctrl-click of another scheme', { href: 'file:///etc/passwd', target: '' }, { ctrlKey: true }, [], false],
    ['empty href', { href: '', target: '_blank' }, { ctrlKey: true }, [], false],
    ['target other than _blank', { href: 'https://example.com/', target: 'frame' }, {}, [], false],
    ['unresolved href with the scheme in capitals', { href: 'HTTPS://example.com/', target: '_blank' }, {}, opener('https://example.com/'), true]
  ];
  for (const [name, anchor, keys, expected, prevented] of cases) {
    await t.test(name, async () => {
      const page = linkPage();
      page.run(`globalThis.__a = makeElement('a', ${JSON.stringify(anchor)}); globalThis.__span = makeElement('span', {}, __a);`);
      const outcome = page.value(`click(__span, ${JSON.stringify(keys)})`);
      assert.deepEqual(await sent(page), expected);
      assert.equal(outcome.prevented, prevented);
    });
  }
});

test('the shell walk stops at the first anchor', async () => {
  const page = linkPage({ opener: false });
  page.run(`const outer = makeElement('a', { href: 'https://outer.example/', target: '_blank' });
    const inner = makeElement('a', { href: '', target: '_blank' }, outer);
    globalThis.__r = click(inner);`);
  assert.deepEqual(await sent(page), []);
  assert.equal(page.value('__r.prevented'), false);
});

test('links in an open shadow tree are left to the opener', async (t) => {
  for (const [name, target, keys, expected] of [
    ['Ctrl-click', '', { ctrlKey: true }, [['plugin:opener|open_url', { url: 'https://shadow.example/' }]]],
    ['_blank', '_blank', {}, [['plugin:opener|open_url', { url: 'https://shadow.example/' }]]],
    ['plain', '', {}, []]
  ]) {
    await t.test(name, async () => {
      const page = linkPage();
      page.run(`const host = makeElement('x-card');
        const root = makeShadowRoot(host);
        globalThis.__a = makeElement('a', { href: 'https://shadow.example/', target: ${JSON.stringify(target)} }, root);`);
      page.run(`click(__a, ${JSON.stringify(keys)})`);
      assert.deepEqual(await sent(page), expected);
    });
  }
});

test('the shell listener waits for the document; without a body there is none', async () => {
  const page = linkPage({ readyState: 'loading' });
  page.run(`globalThis.__a = makeElement('a', { href: 'https://example.com/', target: '_blank' });`);
  page.run('click(__a)');
  assert.deepEqual(await sent(page), [['plugin:opener|open_url', { url: 'https://example.com/' }]]);
  page.requests.length = 0;
  page.run("fire('DOMContentLoaded'); click(__a)");
  assert.deepEqual(await sent(page), [['plugin:shell|open', { path: 'https://example.com/' }]]);

  const bare = linkPage({ noBody: true });
  assert.deepEqual(bare.scriptErrors, []);
  bare.run(`globalThis.__a = makeElement('a', { href: 'https://example.com/', target: '_blank' }, null); click(__a)`);
  assert.deepEqual(await sent(bare), [['plugin:opener|open_url', { url: 'https://example.com/' }]]);
});

test('an href that is no URL stops the opener before it takes the click', async () => {
  const page = linkPage();
  page.run(`globalThis.__a = makeElement('a', { href: 'http://[broken', target: '' });`);
  const outcome = page.value('click(__a, { ctrlKey: true })');
  assert.deepEqual(outcome, { prevented: false, thrown: ['TypeError'] });
  assert.deepEqual(await sent(page), []);
});
