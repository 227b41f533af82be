// The vault's dialogs walked with the keyboard alone in the real window: a dialog holds the
// Tab key while it is open, and closing it leaves the focus where the person was.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Key } = require('selenium-webdriver');
const { startPage, PAGE_SKIP: skip } = require('../harness');

let app;
before(async () => {
  if (skip) return;
  app = await startPage();
});
after(async () => { await app?.close(); });

const focused = async () => {
  await app.nextFrame();
  return app.script(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    const holder = a.closest('.modal, section.screen');
    return `${a.id || a.className} in ${holder ? holder.id : '-'}`;
  });
};

describe('the vault with the keyboard in the real window', { skip }, () => {
  it('Tab and Shift+Tab go round the note editor, never to the page behind it', async () => {
    await app.setUpPin('97531');
    await app.waitForScreen('screen-main');
    await app.click('.mode-toggle-btn[data-mode="vault"]');
    await app.click('#btn-add-note');
    await app.waitShown('modal-editor');
    await app.waitFor(() => app.script(() => document.activeElement.id === 'note-title'), 'the title field');
    await app.type('Passport');
    await app.type(Key.TAB);
    await app.type('number 12345');
    const walked = [];
    for (let i = 0; i < 14; i++) {
      if (i < 10) await app.type(Key.TAB);
      else await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      walked.push(await focused());
    }
    const fields = await app.script(() => [document.getElementById('note-title').value,
      document.getElementById('note-content').value]);
    assert.deepEqual({ fields, walked }, { fields: ['Passport', 'number 12345'],
      walked: walked.filter((w) => w.endsWith(' in modal-editor')) });
    assert.ok(walked.some((w) => w.startsWith('btn-save-note ')), walked.join(', '));
  });

  it('Escape in the editor gives the focus back to the button that opened it', async () => {
    await app.script(() => document.querySelectorAll('.modal').forEach((m) => m.classList.add('hidden')));
    await app.script(() => document.getElementById('btn-add-note').focus());
    await app.type(Key.ENTER);
    await app.waitShown('modal-editor');
    await app.type(Key.ESCAPE);
    await app.waitShown('modal-editor', false);
    assert.equal(await focused(), 'btn-add-note in screen-main');
  });
});
