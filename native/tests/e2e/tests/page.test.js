// The application's own page in the real window, as a person uses it: set a PIN, lock,
// unlock. Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp } = require('../harness');

const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const skip = PAGE_BINARY ? false : 'COFFERNOOK_PAGE_BIN is not set';

let app;
before(async () => {
  if (!skip) app = await startApp({ binary: PAGE_BINARY, waitForPage: false });
});
after(async () => {
  await app?.close();
});

const visible = (id) => app.script((id) => {
  const el = document.getElementById(id);
  return el !== null && !el.classList.contains('hidden');
}, id);

async function typePin(rowId, pin) {
  await app.waitFor(() => app.script((id) => document.querySelectorAll(`#${id} input`).length === 5, rowId),
      `the PIN row ${rowId}`);
  await app.driver.findElement({ css: `#${rowId} input` }).click();
  await app.driver.actions().sendKeys(pin).perform();
}

test('the page starts on the set-up screen with the version', { skip }, async () => {
  await app.waitFor(() => visible('screen-setup'), 'the set-up screen', 30000);
  const versions = await app.script(() =>
    [...document.querySelectorAll('#screen-setup .app-version')].map((e) => e.textContent));
  assert.deepEqual(versions, ['Version 1.17.11']);
});

test('a PIN set up opens the main screen and writes the vault', { skip }, async () => {
  await typePin('setup-pin-1', '13579');
  await typePin('setup-pin-2', '13579');
  await app.waitFor(() => app.script(() => !document.getElementById('btn-create-pin').disabled),
      'the create button');
  await app.driver.findElement({ id: 'btn-create-pin' }).click();
  await app.waitFor(() => visible('screen-main'), 'the main screen', 30000);
  const data = path.join(app.appDir, 'data');
  assert.ok(fs.existsSync(path.join(data, 'header.json')));
  assert.ok(fs.existsSync(path.join(data, 'vault', 'vault.enc')));
});

test('locking shows the unlock screen; the PIN opens the vault again', { skip }, async () => {
  await app.driver.findElement({ id: 'btn-lock' }).click();
  await app.waitFor(() => visible('screen-unlock'), 'the unlock screen');
  await typePin('unlock-pin', '13579');
  await app.waitFor(() => visible('screen-main'), 'the main screen', 30000);
});
