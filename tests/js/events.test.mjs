import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadPage, readScript, fillSlots, jsonParseForm, settle } from './page.mjs';

// The texts the native side builds, as its own tests pin them.
const fixture = (name) =>
  readFileSync(new URL(`../data/events/${name}`, import.meta.url), 'utf8').replace(/\n+$/, '');
const registration = fixture('registration.js');
const dispatch = fixture('dispatch.js');

const fixedIds = (...ids) =>
  `{ const queue = [${ids}]; window.crypto.getRandomValues = (array) => { array[0] = queue.shift(); return array; }; }`;

const eventPluginScript = () =>
  fillSlots(readScript('event_plugin.js'), { UNREGISTER_LISTENER: readScript('unregister_listener.js') });

// A page with the event service's script and one listener function at callback id 7.
function pageWithListener() {
  const page = loadPage({ before: fixedIds(7, 8) });
  page.run(eventPluginScript());
  page.run(`globalThis.got = [];
    globalThis.handler = window.__SORVIK_INTERNALS__.transformCallback((e) => got.push(e));`);
  assert.equal(page.run('handler'), 7);
  return page;
}

test('a registered listener receives dispatched events with its id', () => {
  const page = pageWithListener();
  page.run(registration);
  const registry = "window['__internal_unstable_listeners_object_id__']";
  assert.equal(page.run(`Object.getPrototypeOf(${registry})`), null);
  assert.equal(page.run(`Object.getPrototypeOf(${registry}['sorvik://resize'])`), null);
  assert.deepEqual(page.value(`${registry}['sorvik://resize']['5']`), { target: { kind: 'Window', label: 'main' }, handlerId: 7 });

  page.run(dispatch); // ids 5 and 9; 9 has no entry and is skipped
  page.run(dispatch.replace("'sorvik://resize'", "'sorvik://move'"));
  assert.deepEqual(page.value('got'), [{ event: 'sorvik://resize', payload: { width: 1600, height: 900 }, id: 5 }]);

  // A second registration for the same name keeps the first; both share one event object.
  page.run(registration.replace("'5'", "'6'"));
  page.run(dispatch.replace('[5,9]', '[6,5]'));
  const last = page.value('got.slice(1)');
  assert.deepEqual(last.map((e) => e.id), [5, 5], 'the shared event object ends with the last id');
  assert.equal(page.run('got[1] === got[2]'), true);
  assert.deepEqual(page.warnings, []);
});

test('unregisterListener drops the callback of a registered listener only', () => {
  const page = pageWithListener();
  const internals = 'window.__SORVIK_EVENT_PLUGIN_INTERNALS__';
  assert.doesNotThrow(() => page.run(`${internals}.unregisterListener('sorvik://resize', 5)`), 'no registry yet');
  page.run(registration);
  page.run(`${internals}.unregisterListener('sorvik://resize', 4)`);
  page.run(`${internals}.unregisterListener('other', 5)`);
  assert.equal(page.run('window.__SORVIK_INTERNALS__.callbacks.has(7)'), true);
  page.run(`${internals}.unregisterListener('sorvik://resize', 5)`);
  assert.equal(page.run('window.__SORVIK_INTERNALS__.callbacks.has(7)'), false);

  page.run(dispatch);
  assert.deepEqual(page.value('got'), []);
  assert.equal(page.warnings.length, 1);
  assert.ok(page.warnings[0][0].startsWith("[SORVIK] Couldn't find callback id 7."));

  page.run(`window.__SORVIK_EVENT_PLUGIN_INTERNALS__ = null; ${internals}.unregisterListener = null;`);
  assert.equal(page.run(`typeof ${internals}.unregisterListener`), 'function', 'page code cannot replace it');
});

// A document with elements and listeners enough for the drag-region script.
const fakeDocument = `
  globalThis.listeners = [];
  globalThis.document = { addEventListener: (type, fn) => listeners.push({ type, fn }) };
  globalThis.element = (attributes = {}, parent = null) => ({
    parent,
    hasAttribute: (name) => name in attributes,
    getAttribute: (name) => (name in attributes ? attributes[name] : null)
  });
  globalThis.fire = (type, init) => {
    const event = { button: 0, detail: 1, clientX: 0, clientY: 0, ...init, prevented: false, stopped: false };
    event.preventDefault = () => { event.prevented = true; };
    event.stopImmediatePropagation = () => { event.stopped = true; };
    for (const l of listeners) {
      if (l.type === type && !event.stopped) l.fn(event);
    }
    return { prevented: event.prevented, stopped: event.stopped };
  };`;

function dragPage(osName) {
  const page = loadPage({ before: fakeDocument });
  page.run(fillSlots(readScript('drag_region.js'), { OS_NAME: jsonParseForm(osName) }));
  return page;
}

const commandsSent = (page) => page.requests.map((r) => decodeURIComponent(r.url.replace('http://ipc.localhost/', '')));

test('presses on drag regions start dragging or toggle maximising', async () => {
  const cases = [
    ['{ "data-sorvik-drag-region": "" }', {}, 'plugin:window|start_dragging'],
    ['{ "data-sorvik-drag-region": "true" }', {}, 'plugin:window|start_dragging'],
    ['{ "data-sorvik-drag-region": "" }', { detail: 2 }, 'plugin:window|internal_toggle_maximize'],
    ['{ "data-sorvik-drag-region": "false" }', {}, null],
    ['{}', {}, null],
    ['{ "data-sorvik-drag-region": "" }', { button: 1 }, null],
    ['{ "data-sorvik-drag-region": "" }', { button: 2 }, null],
    ['{ "data-sorvik-drag-region": "" }', { detail: 3 }, null]
  ];
  for (const [attributes, init, command] of cases) {
    const page = dragPage('windows');
    const outcome = page.value(`fire('mousedown', { target: element(${attributes}), ...${JSON.stringify(init)} })`);
    await settle();
    assert.deepEqual(commandsSent(page), command ? [command] : [], `${attributes} ${JSON.stringify(init)}`);
    assert.deepEqual(outcome, { prevented: !!command, stopped: !!command });
    if (command) assert.equal(page.requests[0].body, '{}', 'no payload');
  }

  // Only the pressed element itself counts.
  const page = dragPage('windows');
  page.run(`fire('mousedown', { target: element({}, element({ 'data-sorvik-drag-region': '' })) })`);
  page.run(`fire('mouseup', { target: element({ 'data-sorvik-drag-region': '' }), detail: 2 })`);
  await settle();
  assert.deepEqual(commandsSent(page), []);
  assert.equal(page.run("listeners.filter((l) => l.type !== 'mousedown').length"), 0, 'no release listener here');
});

test('a refused drag command is reported in the console, not lost', async () => {
  const page = loadPage({
    before: fakeDocument,
    respond: () => new Response('"Command plugin:window|start_dragging not allowed by ACL"', {
      headers: { 'Content-Type': 'application/json', 'Sorvik-Response': 'error' }
    })
  });
  page.run(fillSlots(readScript('drag_region.js'), { OS_NAME: jsonParseForm('windows') }));
  page.run(`fire('mousedown', { target: element({ 'data-sorvik-drag-region': '' }) })`);
  await settle();
  assert.deepEqual(page.errors, [['Command plugin:window|start_dragging not allowed by ACL']]);
});

test('on macOS a double press maximises on release, unless the pointer moved', async () => {
  const region = "element({ 'data-sorvik-drag-region': '' })";
  const still = dragPage('macos');
  still.run(`fire('mousedown', { target: ${region}, detail: 2, clientX: 5, clientY: 5 });
    fire('mouseup', { target: ${region}, detail: 2, clientX: 5, clientY: 5 });`);
  const moved = dragPage('macos');
  moved.run(`fire('mousedown', { target: ${region}, detail: 2, clientX: 5, clientY: 5 });
    fire('mousemove', { clientX: 9, clientY: 5 });
    fire('mouseup', { target: ${region}, detail: 2, clientX: 9, clientY: 5 });`);
  await settle();
  assert.deepEqual(commandsSent(still), ['plugin:window|internal_toggle_maximize']);
  assert.deepEqual(commandsSent(moved), []);
});
