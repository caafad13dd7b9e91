// The page's notification interface as the notification service installs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, okJson, readScript, settle } from './page.mjs';

const script = `(function () { ${readScript('notification.js').replaceAll('__TEMPLATE_windows__', 'true')} })();`;
const refusal = () =>
  new Response('"Command plugin:notification|notify not allowed by ACL"', {
    headers: { 'Content-Type': 'application/json', 'Sorvik-Response': 'error' }
  });

function notificationPage(respond) {
  const page = loadPage({ respond });
  page.run(script);
  return page;
}

const sent = (page) =>
  page.requests.map((r) => [decodeURIComponent(r.url.slice('http://ipc.localhost/'.length)), JSON.parse(r.body)]);

test('constructing a notification sends its options with the title', async (t) => {
  const cases = [
    ['title and body', "new Notification('Stand-up', { body: 'in 5 minutes', sound: 'Mail' })",
      { options: { body: 'in 5 minutes', sound: 'Mail', title: 'Stand-up' } }],
    ['title only', "new Notification('Stand-up')", { options: { title: 'Stand-up' } }],
    ['nothing', 'new Notification()', { options: {} }]
  ];
  for (const [name, code, body] of cases) {
    await t.test(name, async () => {
      const page = notificationPage(() => okJson(null));
      page.run(code);
      await settle();
      assert.deepEqual(sent(page), [['plugin:notification|notify', body]]);
    });
  }
});

test("the caller's options object gets the title and is frozen; a frozen one throws and sends nothing", async () => {
  const page = notificationPage(() => okJson(null));
  assert.deepEqual(page.value("const o = { body: 'b' }; new Notification('T', o); [o.title, Object.isFrozen(o)]"), ['T', true]);
  assert.throws(() => page.run("new Notification('T', Object.freeze({ body: 'b' }))"), (e) => e.constructor.name === 'TypeError');
  await settle();
  assert.equal(page.requests.length, 1);
});

test('a refused notification is dropped without an unhandled rejection', async () => {
  let unhandled = 0;
  const count = () => unhandled++;
  process.on('unhandledRejection', count);
  try {
    const page = notificationPage(refusal);
    page.run("new Notification('T')");
    await settle();
    assert.equal(page.requests.length, 1);
  } finally {
    await settle();
    process.off('unhandledRejection', count);
  }
  assert.equal(unhandled, 0);
});

test('permission: default at start, denied once evaluated, granted after asking', async () => {
  const page = notificationPage((request) => okJson(request.url.endsWith('request_permission') ? 'granted' : null));
  assert.equal(page.value('Notification.permission'), 'default');
  await settle();
  assert.equal(page.value('Notification.permission'), 'denied');
  assert.equal(page.requests.length, 0, 'the start-up evaluation sends nothing');
  assert.equal(page.value("Object.getOwnPropertyDescriptor(Notification, 'permission').enumerable"), true);
  assert.throws(() => page.run("Notification.permission = 'granted'"), { message: 'Readonly property' });

  page.run('globalThis.__answer = Notification.requestPermission()');
  await settle();
  assert.equal(await page.run('__answer'), 'granted');
  assert.equal(page.value('Notification.permission'), 'granted');
  assert.deepEqual(sent(page), [['plugin:notification|request_permission', {}]]);
});

test('a failed permission request rejects and leaves the permission as it was', async () => {
  const page = notificationPage(refusal);
  await settle();
  page.run('globalThis.__outcome = Notification.requestPermission().then(() => "resolved", (e) => e)');
  await settle();
  assert.equal(await page.run('__outcome'), 'Command plugin:notification|notify not allowed by ACL');
  assert.equal(page.value('Notification.permission'), 'denied');
});
