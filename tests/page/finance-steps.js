// Steps the finance page tests share: a set-up vault to start from, the Connect dialog, and the
// looks at the page they all take.
'use strict';

const h = require('./harness');

const TOKEN = Buffer.from('https://bank.example/simplefin/claim/abc').toString('base64');

// The page started on `server` with a new PIN set up: the state every finance walk begins in.
async function enter(server, options = {}) {
  const backend = options.backend ?? new h.FakeBackend();
  const app = await h.startApp(server, { ...options, backend });
  await h.setUpPin(app.page, '10101');
  return app;
}

async function connect(page, token = TOKEN) {
  await page.click('#btn-connect-account');
  await page.fill('#simplefin-token', token);
  await page.click('#btn-submit-connect');
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const waitShown = (page, id) => page.waitForFunction((i) => {
  const e = document.getElementById(i);
  return e && !e.classList.contains('hidden');
}, id);

module.exports = { TOKEN, enter, connect, text, waitShown };
