// The host bridge: answers and rejections as the page sees them, and the refusal of every
// caller that is not the application's own page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startApp, APP_URL } = require('../harness');

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

const FOREIGN = "Refused: the caller is not the application's page";

// Posts straight to the message handler, as a script without the bridge could.
const postRaw = (message) => app.asyncScript(function (message, done) {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nookHost;
  if (!h) return done({ noHandler: true });
  h.postMessage(message).then((reply) => done({ reply }), (e) => done({ rejected: String(e) }));
}, message);

test('commands resolve with their JSON and reject with plain text', async () => {
  assert.deepEqual(await app.invoke('check_tos_accepted', {}), { ok: true, value: false });
  assert.deepEqual(await app.invoke('check_tos_accepted'), { ok: true, value: false });
  assert.deepEqual(await app.invoke('nope', {}),
      { ok: false, error: 'Command nope not found', type: 'string' });
  assert.deepEqual(await app.invoke('pick_save_path', {}), {
    ok: false, type: 'string',
    error: 'invalid args `defaultName` for command `pick_save_path`: command pick_save_path ' +
        'missing required key defaultName',
  });
  const bytes = await app.asyncScript(function (done) {
    window.nookHost.invoke('pick_save_path', new Uint8Array([1, 2])).catch((e) => done(e));
  });
  assert.match(bytes, /used a bytes payload$/);
  assert.equal(await app.script(() => window.nookHost.version()), '1.17.11');
});

test('the bridge object cannot be replaced or changed by the page', async () => {
  const result = await app.script(() => {
    const before = window.nookHost;
    try { window.nookHost = null; } catch { /* non-writable */ }
    try { window.nookHost.invoke = null; } catch { /* frozen */ }
    return window.nookHost === before && typeof window.nookHost.invoke === 'function' &&
        Object.isFrozen(window.nookHost);
  });
  assert.equal(result, true);
});

test('every one of many concurrent calls is answered once', async () => {
  const answers = await app.asyncScript(function (done) {
    const calls = [];
    for (let i = 0; i < 60; i++) {
      const name = ['check_tos_accepted', 'get_data_path', 'nope'][i % 3];
      calls.push(window.nookHost.invoke(name, {}).then(() => 'ok', (e) => typeof e));
    }
    Promise.all(calls).then(done);
  });
  assert.equal(answers.length, 60);
  assert.deepEqual([...new Set(answers)].sort(), ['ok', 'string']);
});

test('malformed and oversized messages get one clear rejection', async () => {
  const garbage = await postRaw('not json');
  assert.deepEqual(JSON.parse(garbage.reply), { ok: false, error: 'Malformed message from the page' });
  const huge = await app.asyncScript(function (done) {
    window.nookHost.invoke('check_tos_accepted', { x: 'a'.repeat(65 * 1024 * 1024) })
        .then(() => done('resolved'), (e) => done(e));
  });
  assert.equal(huge, "The call's arguments are too large");
  const surrogate = await app.asyncScript(function (done) {
    window.nookHost.invoke('get_data_path', { x: '\ud800' }).then(() => done('resolved'), (e) => done(e));
  });
  assert.equal(surrogate, 'Malformed message from the page');
  assert.deepEqual(await app.invoke('check_tos_accepted', {}), { ok: true, value: false });
});

test('a script that did not get the bridge is refused', async () => {
  const forged = await postRaw(JSON.stringify(['0'.repeat(32), 'invoke', 'get_data_path']) + '\n{}');
  assert.deepEqual(JSON.parse(forged.reply), { ok: false, error: FOREIGN });
});

test('a frame of another origin gets neither the bridge nor an answer', async () => {
  const seen = await app.asyncScript(function (done) {
    window.addEventListener('message', (e) => done(e.data), { once: true });
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      const h = window.webkit.messageHandlers.nookHost;
      h.postMessage(JSON.stringify(['${'0'.repeat(32)}', 'invoke', 'get_data_path']) + '\\n{}')
        .then((r) => parent.postMessage({bridge: typeof window.nookHost, reply: r}, '*'),
              (e) => parent.postMessage({bridge: typeof window.nookHost, error: String(e)}, '*'));
    </script>`;
    document.body.appendChild(frame);
  });
  assert.equal(seen.bridge, 'undefined');
  assert.deepEqual(JSON.parse(seen.reply), { ok: false, error: FOREIGN });
});

test('navigation away from the app origin and new windows are refused', async () => {
  const LINK = 'https://example.com/docs';
  const targets = ['https://example.com/', 'data:text/html,<p>x</p>', 'file:///etc/passwd'];
  for (const [i, target] of targets.entries()) {
    await app.script((t) => { window.location.href = t; }, target);
    // The window decides on navigations in order: once the link followed after it has reached
    // the browser, the decision on the navigation before it has been taken.
    await app.driver.findElement({ id: 'external' }).click();
    await app.waitFor(() => app.openedUrls().length === i + 1, `the link after ${target}`);
    assert.equal(await app.driver.getCurrentUrl(), `${APP_URL}index.html`, target);
  }
  const opened = await app.script(() => window.open('coffernook://localhost/index.html'));
  assert.equal(opened, null);
  assert.equal((await app.driver.getAllWindowHandles()).length, 1);
  // Nothing but the followed links was handed to the browser.
  assert.deepEqual(app.openedUrls(), targets.map(() => LINK));
});

test('a blank page in the window is not the application page', async () => {
  await app.driver.get('about:blank');
  const seen = await app.script(() => typeof window.nookHost);
  assert.equal(seen, 'undefined');
  const forged = await postRaw(JSON.stringify(['0'.repeat(32), 'invoke', 'get_data_path']) + '\n{}');
  assert.deepEqual(JSON.parse(forged.reply), { ok: false, error: FOREIGN });
  await app.driver.get(APP_URL);
  assert.equal(await app.script(() => typeof window.nookHost), 'object');
});
