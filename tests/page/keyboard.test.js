// The page walked with the keyboard alone: Tab, Enter and Escape through the vault's dialogs.
// A dialog drawn over the page holds the keys while it is open, and closing it leaves the
// focus where the person was, also on a card built again meanwhile.
'use strict';

const assert = require('node:assert/strict');
const { after, afterEach, before, describe, it } = require('node:test');
const h = require('./harness');

let server;
let app;
let page;
let backend;

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  backend.seedDocuments([
    { title: 'Tax Return', tags: ['finance'], content: 'first' },
    { title: 'Report', file: 'report.txt', mime: 'text/plain', bytes: [65], tags: ['work'] },
  ]);
  app = await h.startApp(server, { backend });
  page = app.page;
  page.on('dialog', (d) => d.dismiss());
  await h.setUpPin(page, '24680');
  await page.click('.mode-toggle-btn[data-mode="vault"]');
  await page.waitForSelector('#document-list .document-card:not(.card-offscreen)');
});
after(async () => {
  await app.close();
  server.close();
});
afterEach(() => page.evaluate(() => {
  for (const dialog of document.querySelectorAll('.modal:not(.hidden)')) dialog.classList.add('hidden');
}));

// Where the focus is: the element's id or its card action, and the dialog or screen holding it.
// Read after a frame, once the engine has let go of a focused element that was hidden.
const focused = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)))).then(() => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return { what: 'body', within: null };
  const holder = a.closest('.modal, section.screen');
  return { what: a.id || a.dataset.action || a.className, within: holder ? holder.id : null };
}));
const cardButton = (title, action) => page.locator('#document-list .document-card', {
  has: page.locator('.title', { hasText: title }) }).locator(`[data-action="${action}"]`);
const shown = (id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));

describe('a dialog holds the keys', () => {
  it('Tab past the note editor\'s last button stays in the editor, so Enter never starts another note over the one typed', async () => {
    await page.focus('#btn-add-note');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'note-title');
    await page.keyboard.type('Passport');
    await page.keyboard.press('Tab');
    await page.keyboard.type('number 12345');
    const walked = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i < 8 ? 'Tab' : 'Shift+Tab');
      const now = await focused();
      walked.push(`${now.what} in ${now.within}`);
    }
    assert.deepEqual(walked.filter((w) => !w.endsWith('in modal-editor')), []);
    // Round the dialog and back: the walk came by the Save button and the text again.
    assert.ok(walked.includes('btn-save-note in modal-editor'), walked.join(', '));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('note-title').value,
      document.getElementById('note-content').value]), ['Passport', 'number 12345']);
  });

  it('the delete confirmation opened with Enter on a card\'s Remove takes the focus', async () => {
    await cardButton('Report', 'remove').focus();
    await page.keyboard.press('Enter');
    assert.equal(await shown('modal-confirm'), true);
    await page.keyboard.press('Tab');
    assert.equal((await focused()).within, 'modal-confirm');
  });

  it('Settings opened from the menu with the keyboard takes the focus', async () => {
    await page.focus('#btn-menu');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal((await focused()).what, 'menu-settings');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('modal-settings').classList.contains('hidden'));
    await page.keyboard.press('Tab');
    assert.equal((await focused()).within, 'modal-settings');
  });
});

describe('closing a dialog leaves the focus where the person was', () => {
  it('Escape in a note opened from its card gives the focus back to the card', async () => {
    await cardButton('Tax Return', 'view').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'note-title');
    await page.keyboard.press('Escape');
    assert.equal(await shown('modal-editor'), false);
    const now = await focused();
    assert.notEqual(now.what, 'body');
    assert.equal(now.within, 'screen-main');
  });

  it('a rename confirmed with Enter gives the focus back to the card', async () => {
    await cardButton('Report', 'rename').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'prompt-input');
    await page.keyboard.type('Annual Report');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#document-list .title:text-is("Annual Report")');
    const now = await focused();
    assert.notEqual(now.what, 'body');
    assert.equal(now.within, 'screen-main');
  });
});
