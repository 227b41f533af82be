// The page is loaded once per run. A reload would start it again at its unlock screen while
// the vault stayed open behind it, and the unlock that followed would read the vault from its
// file over a change whose save had failed. The web view's own context menu offered Reload on
// every plain part of the page; it now keeps only what edits text, and a reload or a step
// through the history asked for by any other way is refused.
// Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPage, xdotool, blockVaultSaves, PAGE_SKIP: skip } = require('../harness');

const PIN = '13579';
let app;
before(async () => { if (!skip) app = await startPage(); });
after(async () => { await app?.close(); });

const titles = () => app.script(() => [...document.querySelectorAll('#document-list .document-card:not([hidden]) .title')].map((t) => t.textContent));
const invoke = (name, args = {}) => app.asyncScript((n, a, done) => window.nookHost.invoke(n, a)
    .then((v) => done({ ok: v }), (e) => done({ error: String(e) })), name, args);

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

describe('the page is never loaded again behind the vault', { skip }, () => {
  it('a note is written, its rename is refused by the disk, the disk is writable again', async () => {
    await app.setUpPin(PIN);
    await app.waitForScreen('screen-main');
    await app.click('.mode-toggle-btn[data-mode="vault"]');
    await app.click('#btn-add-note');
    await app.waitShown('modal-editor');
    await app.type('Draft');
    await app.click('#btn-save-note');
    await app.waitShown('modal-editor', false);
    await app.waitFor(async () => (await titles()).includes('Draft'), 'the card "Draft"');
    const [doc] = (await invoke('list_documents')).ok;
    const allowSaves = blockVaultSaves(app.appDir);
    const renamed = await invoke('update_document_title', { id: doc.id, title: 'Draft 2' });
    assert.match(renamed.error, /^IO error: /);
    allowSaves();
  });

  it('the right button on the page, then the old menu\'s last entry (Reload), loads nothing', async () => {
    await app.script(() => {
      window.__loadedOnce = true;
      document.activeElement?.blur();
    });
    const id = app.xWindow();
    xdotool('mousemove', '--window', id, '400', '700');
    xdotool('click', '3');
    await settle(800);
    xdotool('key', 'Up');
    xdotool('key', 'Return');
    await settle(1500);
    assert.equal(await app.script(() => window.__loadedOnce === true), true);
  });

  it('neither does a reload or a step back asked for by the page', async () => {
    await app.script(() => { location.reload(); });
    await settle(1000);
    await app.script(() => { history.back(); });
    await settle(1000);
    assert.equal(await app.script(() => window.__loadedOnce === true), true);
    assert.equal(await app.script(() => !document.getElementById('screen-main').classList.contains('hidden')), true);
  });

  it('the lock then saves the change the disk refused, and the unlock shows it', async () => {
    await app.click('#btn-lock');
    await app.waitForScreen('screen-unlock');
    assert.deepEqual(await invoke('list_documents'), { error: 'Vault is locked' });
    await app.unlock(PIN);
    await app.click('.mode-toggle-btn[data-mode="vault"]');
    await app.waitFor(async () => (await titles()).length > 0, 'a card');
    assert.deepEqual(await titles(), ['Draft 2']);
  });
});
