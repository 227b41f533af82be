// The dialogs in the real window, handled as a person handles them: the PIN typed twice in a
// row at set-up, the empty vault's lines with and without a search, a text selection in the note editor dragged past the box's edge with the X
// pointer (the note stays), a plain click on the backdrop (it closes), and Escape over the rename
// prompt drawn above the file preview (one press, one dialog). The dialogs touched are
// photographed in both looks into E2E_SHOTS_DIR or a new temporary folder. Runs when
// COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { startPage, Shots, xdotool, PAGE_SKIP: skip } = require('../harness');

const PIN = '97531';
const NOTE = 'Passport number and the bank\'s phone line, written down once';

let shots;
let app;

before(async () => {
  if (skip) return;
  shots = new Shots('dialogs');
  app = await startPage();
});
after(async () => {
  await app?.close();
  shots?.report('the dialogs in the real window');
});

const shown = (id) => app.shown(id);
const waitShown = (id, want = true) => app.waitShown(id, want);
const titles = () => app.script(() => [...document.querySelectorAll('#document-list .document-card:not([hidden]) .title')].map((t) => t.textContent));
const shotBothLooks = (name) => shots.bothLooks(app, name);

// The X pointer in page coordinates: X places it in the window's frame, so where the page saw
// a first move arrive gives the frame's offset.
let offset = null;
async function pointerAt(x, y) {
  const id = app.xWindow();
  if (offset === null) {
    await app.script(() => {
      window.__pointer = null;
      addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, true);
    });
    xdotool('mousemove', '--window', id, '300', '300');
    xdotool('mousemove_relative', '1', '1');
    const arrived = await app.waitFor(() => app.script(() => window.__pointer), 'the pointer on the page');
    offset = [arrived[0] - 301, arrived[1] - 301];
  }
  xdotool('mousemove', '--window', id, String(Math.round(x - offset[0])), String(Math.round(y - offset[1])));
  await app.waitFor(() => app.script((x, y) => {
    const p = window.__pointer;
    return p !== null && Math.abs(p[0] - x) <= 1 && Math.abs(p[1] - y) <= 1;
  }, Math.round(x), Math.round(y)), `the pointer at ${x}, ${y}`);
}

// A drag with the X pointer's first button, in small steps as a hand moves it.
async function drag(from, to) {
  await pointerAt(from.x, from.y);
  xdotool('mousedown', '1');
  for (let step = 1; step <= 6; step++) {
    await pointerAt(from.x + ((to.x - from.x) * step) / 6, from.y + ((to.y - from.y) * step) / 6);
  }
  await app.handled('mouseup', () => xdotool('mouseup', '1'));
}

describe('the dialogs in the real window', { skip }, () => {
  it('the PIN typed twice in a row at set-up, then Enter, creates it', async () => {
    await app.waitForScreen('screen-setup');
    await app.click('#setup-pin-1 input');
    await app.type(PIN + PIN);
    const rows = await app.script(() => ['setup-pin-1', 'setup-pin-2'].map((id) =>
      [...document.querySelectorAll(`#${id} input`)].map((b) => b.value).join('')));
    assert.deepEqual(rows, [PIN, PIN]);
    assert.equal(await app.script(() => document.getElementById('btn-create-pin').disabled), false);
    await app.type(Key.ENTER);
    await app.waitForScreen('screen-main');
    assert.ok(fs.existsSync(path.join(app.appDir, 'data', 'header.json')));
  });

  it('the empty vault invites a first document, a search that finds nothing does not', async () => {
    await app.click('.mode-toggle-btn[data-mode="vault"]');
    await waitShown('empty-state');
    const lines = () => app.script(() => [...document.querySelectorAll('#empty-state p')]
        .filter((p) => p.getClientRects().length > 0).map((p) => p.textContent));
    assert.deepEqual(await lines(), ['No documents yet', 'Create a note or add a file to get started']);
    await app.click('#search-input');
    await app.type('passport');
    await app.waitFor(async () => (await lines())[0] === 'No matching documents', 'the search\'s empty line');
    assert.deepEqual(await lines(), ['No matching documents']);
    await app.type(Key.BACK_SPACE.repeat('passport'.length));
    await app.waitFor(async () => (await lines()).length === 2, 'the invitation again');
    assert.deepEqual(await lines(), ['No documents yet', 'Create a note or add a file to get started']);
  });

  it('a text selection dragged out of the note editor keeps it open with its text; a click on the backdrop closes it', async () => {
    await app.click('#btn-add-note');
    await waitShown('modal-editor');
    await app.click('#note-content');
    await app.type(NOTE);
    const box = await app.script(() => {
      const field = document.getElementById('note-content').getBoundingClientRect();
      const panel = document.querySelector('#modal-editor .modal-content').getBoundingClientRect();
      return { x: field.left + 40, y: field.top + 14, outside: panel.left - 30, bottom: panel.bottom };
    });
    assert.ok(box.outside > 10, 'room for the pointer beside the box');
    await drag({ x: box.x, y: box.y }, { x: box.outside, y: box.y });
    const after = await app.script(() => {
      const field = document.getElementById('note-content');
      return { open: !document.getElementById('modal-editor').classList.contains('hidden'), text: field.value,
        selected: field.selectionEnd - field.selectionStart };
    });
    assert.deepEqual({ open: after.open, text: after.text }, { open: true, text: NOTE });
    assert.ok(after.selected > 0, 'the drag selected text in the note');
    await shotBothLooks('1-editor-after-drag');

    // A press on the backdrop let go over the box is no click outside it either.
    await drag({ x: box.outside, y: box.y }, { x: box.x, y: box.y });
    assert.equal(await shown('modal-editor'), true);

    await pointerAt(box.outside, box.y);
    await app.handled('click', () => xdotool('click', '1'));
    await waitShown('modal-editor', false);
    assert.deepEqual(await titles(), [], 'closing saved nothing');
  });

  it('Escape over the rename prompt above the preview closes the prompt alone', async () => {
    await app.script(() => {
      const field = document.getElementById('search-input');
      field.value = '';
      field.dispatchEvent(new Event('input'));
    });
    const inbox = path.join(app.appDir, 'inbox');
    const past = new Date(Date.now() - 60000);
    fs.writeFileSync(path.join(inbox, 'receipt.txt'), 'a receipt\0');
    fs.utimesSync(path.join(inbox, 'receipt.txt'), past, past);
    await app.waitFor(async () => (await titles()).includes('receipt.txt'), 'the imported file', 25000);
    await app.click('#document-list .document-card:not([hidden]) .title');
    await waitShown('modal-preview');
    await app.click('#btn-rename-file');
    await waitShown('modal-prompt');
    await shotBothLooks('2-rename-over-preview');
    await app.handled('keydown', () => app.type(Key.ESCAPE));
    await waitShown('modal-prompt', false);
    assert.equal(await shown('modal-preview'), true, 'the same Escape closed the preview');
    await shotBothLooks('3-preview-after-escape');
    await app.handled('keydown', () => app.type(Key.ESCAPE));
    await waitShown('modal-preview', false);
    assert.deepEqual(await titles(), ['receipt.txt']);
  });
});
