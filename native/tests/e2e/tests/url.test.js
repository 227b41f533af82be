// URL opening: only mailto:, tel:, http: and https:, handed to the user's browser by GIO.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, APP_URL, sleep } = require('../harness');

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

const open = (url) => app.asyncScript(function (url, done) {
  window.nookHost.url.open(url).then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: e }));
}, url);

test('the four allowed schemes open in the browser', async () => {
  const urls = ['https://example.com/a?b=1', 'http://example.org/', 'mailto:me@example.com',
    'tel:+15551234'];
  for (const url of urls) assert.deepEqual(await open(url), { ok: true, value: null }, url);
  await app.waitFor(() => app.openedUrls().length === urls.length, 'the browser to be started');
  assert.deepEqual(app.openedUrls().sort(), [...urls].sort());
});

test('any other scheme is refused and nothing is started', async () => {
  const before = app.openedUrls().length;
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x',
    'coffernook://localhost/index.html', 'smb://server/share', 'https://exa mple.com', '']) {
    assert.deepEqual(await open(url), { ok: false, error: 'Not allowed to open this URL' }, url);
  }
  assert.equal(app.openedUrls().length, before);
});

test('a link the user follows opens in the browser; the page stays', async () => {
  const before = app.openedUrls().length;
  await app.driver.findElement({ id: 'external' }).click();
  await app.waitFor(() => app.openedUrls().length === before + 1, 'the link to be opened');
  assert.equal(app.openedUrls().at(-1), 'https://example.com/docs');
  assert.equal(await app.driver.getCurrentUrl(), `${APP_URL}index.html`);
});

// Every file under `dir` whose content holds `marker`.
function holding(dir, marker) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && fs.statSync(p).size < 1 << 20 && fs.readFileSync(p, 'latin1').includes(marker)) out.push(p);
    }
  };
  walk(dir);
  return out;
}

// The page writes files only through the application's commands; a download the web view would
// start itself writes nothing, neither in the home folder nor anywhere else.
test('a link with download saves nothing', async () => {
  await app.script(() => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['decrypted-note-text'], { type: 'application/octet-stream' }));
    a.download = 'note.txt';
    document.body.appendChild(a);
    a.click();
    a.remove();
  });
  // Without the refusal WebKit writes the file within a second.
  await sleep(3000);
  assert.deepEqual(holding(app.dir, 'decrypted-note-text'), []);
});
