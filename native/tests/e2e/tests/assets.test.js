// The embedded page: every file of the page folder served from the custom scheme, decoded,
// with its content type; the bridge is there before the page's first script; no policy.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, APP_URL } = require('../harness');

const FIXTURE = path.join(__dirname, '..', 'fixture-page');
let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

// Fetches a path of the app origin from inside the page: status, content type, body.
const get = (p) => app.asyncScript(function (p, done) {
  fetch(p).then(async (res) => {
    const bytes = Array.from(new Uint8Array(await res.arrayBuffer()));
    done({ status: res.status, type: res.headers.get('content-type'), bytes,
      csp: res.headers.get('content-security-policy') });
  }, (e) => done({ error: String(e) }));
}, p);

test('the window shows index.html of the app origin', async () => {
  assert.equal(await app.driver.getCurrentUrl(), `${APP_URL}index.html`);
  assert.equal(await app.driver.getTitle(), 'CofferNook');
});

test('every file of the page folder is served as it is, with its type', async () => {
  const types = {
    'index.html': 'text/html', 'main.js': 'text/javascript', 'styles.css': 'text/css',
    'icon.png': 'image/png', '.env': 'application/octet-stream', 'lib/nested.js': 'text/javascript',
  };
  for (const [name, type] of Object.entries(types)) {
    const res = await get('/' + name);
    assert.equal(res.status, 200, name);
    assert.equal(res.type, type, name);
    assert.equal(res.csp, null, name);
    assert.deepEqual(Buffer.from(res.bytes), fs.readFileSync(path.join(FIXTURE, name)), name);
  }
});

test('the bare origin serves index.html; an unknown path is not found', async () => {
  const root = await get(`${APP_URL}`);
  assert.equal(root.type, 'text/html');
  assert.deepEqual(Buffer.from(root.bytes), fs.readFileSync(path.join(FIXTURE, 'index.html')));
  for (const p of ['/nope.js', '/INDEX.HTML', '/../index.html.bak']) {
    assert.equal((await get(p)).status, 404, p);
  }
});

test('the module script ran with the bridge already in place, and the style sheet applied', async () => {
  const seen = await app.script(() => ({
    bridge: window.bridgeAtStart,
    status: document.getElementById('status').textContent,
    color: getComputedStyle(document.getElementById('status')).color,
    logo: document.getElementById('logo').naturalWidth,
  }));
  assert.deepEqual(seen, { bridge: 'object', status: 'Version 1.17.11', color: 'rgb(1, 2, 3)', logo: 32 });
});

// The shell sets no policy of its own: the application's page brings its policy in its
// markup (tests/finance.test.js checks it in the window), the fixture page none.
test('no content security policy reaches the fixture page', async () => {
  const ran = await app.script(() => {
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = eval("40 + 2");';
    document.head.appendChild(s);
    return window.inlineRan;
  });
  assert.equal(ran, 42);
});
