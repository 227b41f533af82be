// The vault side walked on as a person goes, where two things overlap: two tag changes on one
// card made before the reload of the first is done, a Save pressed twice, a second note begun
// while the first one's Save still reloads, a card opened while the lock saves, a card changed
// while its preview still loads, a picker answered after the lock, and a picture opened twice
// in a row and then locked away; and a document whose title runs to thousands of characters
// (a paragraph pasted into a title), whose preview and delete question keep their controls in
// reach.
'use strict';

const assert = require('node:assert/strict');
const { after, before, beforeEach, describe, it } = require('node:test');
const h = require('./harness');

const PNG_1x1 = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

const LONG_TITLE = 'Lorem ipsum dolor sit amet, '.repeat(72);

let server;
let app;
let page;
let backend;
// The messages of the script dialogs (alert, confirm) shown, each dismissed.
const dialogs = [];

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  backend.serial = true;
  backend.seedDocuments([
    { title: 'Pair', tags: ['alpha', 'beta'], content: 'x' },
    { title: 'Typed', tags: [], content: 'y' },
    { title: 'Picture', file: 'picture.png', mime: 'image/png', bytes: PNG_1x1 },
    { title: 'Photo', file: 'photo.png', mime: 'image/png', bytes: PNG_1x1, tags: ['old'] },
    { title: 'Scan', file: 'scan.png', mime: 'image/png', bytes: PNG_1x1 },
    { title: 'Letter', file: 'letter.pdf', mime: 'application/pdf', bytes: [1, 2, 3] },
    { title: LONG_TITLE, file: 'notes.bin', mime: 'application/octet-stream' },
  ]);
  app = await h.startApp(server, { backend, beforeLoad: async (p) => {
    await p.clock.install();
    await p.addInitScript(() => {
      const create = URL.createObjectURL.bind(URL);
      const revoke = URL.revokeObjectURL.bind(URL);
      window.__urls = { made: [], revoked: [] };
      URL.createObjectURL = (blob) => {
        const url = create(blob);
        window.__urls.made.push(url);
        return url;
      };
      URL.revokeObjectURL = (url) => {
        window.__urls.revoked.push(url);
        revoke(url);
      };
    });
  } });
  page = app.page;
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await h.setUpPin(page, '24680');
  await page.click('.mode-toggle-btn[data-mode="vault"]');
  await page.waitForSelector('#document-list .document-card:not([hidden])');
});
after(async () => {
  await app.close();
  server.close();
});

const sent = (name) => backend.calls.filter((c) => c.name === name);
const card = (title) => page.locator('#document-list .document-card:not([hidden])', { has: page.locator('.title', { hasText: title }) }).first();
const storedDoc = (title) => backend.vault.docs.find((d) => d.title === title);
const stored = (title) => storedDoc(title).tags;
const openDialogs = () => page.$$eval('.modal:not(.hidden)', (ms) => ms.map((m) => m.id));

async function waitForCount(name, count) {
  const deadline = Date.now() + 5000;
  while (sent(name).length < count) {
    if (Date.now() > deadline) throw new Error(`${name} was sent ${sent(name).length} times, not ${count}`);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  }
}

// Until every reload sent has been answered and drawn.
async function settled() {
  await page.waitForFunction(() => true);
  for (let i = 0; i < 20; i++) await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
}

describe('two changes in a row', () => {
  it('removing two chips of one card, the second before the reload of the first is done, removes both', async () => {
    const updates = sent('update_document_tags').length;
    const lists = sent('list_documents').length;
    // The reload after the first removal takes its time, as on a large vault: the second click
    // comes while it runs.
    const release = backend.hold('list_documents');
    await card('Pair').locator('.tag-remove[data-tag="alpha"]').click();
    await waitForCount('list_documents', lists + 1);
    await card('Pair').locator('.tag-remove[data-tag="beta"]').click();
    release();
    await waitForCount('update_document_tags', updates + 2);
    await settled();
    assert.deepEqual(stored('Pair'), [], 'both chips were removed');
    assert.deepEqual(await card('Pair').locator('.tag-remove').count(), 0, 'the card shows them removed');
  });

  it('two tags typed into a card, the second before the reload of the first is done, are both kept', async () => {
    const updates = sent('update_document_tags').length;
    const lists = sent('list_documents').length;
    const release = backend.hold('list_documents');
    await card('Typed').locator('[data-action="tag"]').click();
    const input = card('Typed').locator('.card-tag-input input');
    await input.fill('one');
    await input.press('Enter');
    await waitForCount('list_documents', lists + 1);
    await input.fill('two');
    await input.press('Enter');
    release();
    await waitForCount('update_document_tags', updates + 2);
    await settled();
    assert.deepEqual(stored('Typed'), ['one', 'two'], 'both tags were added');
    assert.deepEqual(await card('Typed').locator('.tag-remove').evaluateAll((bs) => bs.map((b) => b.dataset.tag)), ['one', 'two']);
  });
});

describe('a button pressed twice', () => {
  it('a double click on Save of a new note makes one note', async () => {
    const before = backend.vault.docs.length;
    await page.click('#btn-add-note');
    await page.fill('#note-title', 'Once');
    await page.dblclick('#btn-save-note');
    await page.waitForFunction(() => document.getElementById('modal-editor').classList.contains('hidden'));
    await settled();
    assert.equal(backend.vault.docs.filter((d) => d.title === 'Once').length, 1, `${backend.vault.docs.length - before} notes made`);
  });
});

describe('a card opened while the lock saves', () => {
  it('opens nothing and says nothing over the unlock screen, and opens after the unlock', async () => {
    dialogs.length = 0;
    const release = backend.hold('lock_vault');
    await page.click('#btn-lock');
    await card('Typed').locator('[data-action="view"]').click();
    release();
    await h.waitForScreen(page, 'screen-unlock');
    await settled();
    assert.deepEqual({ dialogs, open: await openDialogs() }, { dialogs: [], open: [] });
    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await card('Typed').locator('[data-action="view"]').click();
    await page.waitForSelector('#modal-editor:not(.hidden)');
    assert.equal(await page.inputValue('#note-title'), 'Typed');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal-editor.hidden', { state: 'attached' });
  });
});

describe('a note begun while the Save of another still reloads', () => {
  it('is saved when its own Save is pressed', async () => {
    const lists = sent('list_documents').length;
    // The reload after the first Save takes its time, as on a large vault.
    const release = backend.hold('list_documents');
    await page.click('#btn-add-note');
    await page.fill('#note-title', 'First');
    await page.click('#btn-save-note');
    await waitForCount('list_documents', lists + 1);
    // The editor still shows; the person closes it and begins another note.
    await page.keyboard.press('Escape');
    await page.click('#btn-add-note');
    await page.fill('#note-title', 'Second');
    await page.fill('#note-content', 'typed while the first one reloaded');
    await page.click('#btn-save-note');
    release();
    await settled();
    await page.waitForFunction(() => document.getElementById('modal-editor').classList.contains('hidden'));
    await settled();
    const mine = (title) => ['First', 'Second'].includes(title);
    assert.deepEqual({ sent: sent('create_text_note').map((c) => c.args.title).filter(mine),
      notes: backend.vault.docs.filter((d) => d.note && mine(d.title)).map((d) => d.title) },
    { sent: ['First', 'Second'], notes: ['First', 'Second'] });
  });
});

describe('a card changed while its preview loads', () => {
  it('a tag added on the card is kept when the preview that was loading is closed', async () => {
    dialogs.length = 0;
    const fetches = sent('get_attachment_data').length;
    // A large picture: its bytes take a while, and the list stays in reach meanwhile.
    const release = backend.hold('get_attachment_data');
    await card('Photo').locator('.title').click();
    await waitForCount('get_attachment_data', fetches + 1);
    await card('Photo').locator('[data-action="tag"]').click();
    const input = card('Photo').locator('.card-tag-input input');
    await input.fill('new');
    await input.press('Enter');
    release();
    await page.waitForSelector('#modal-preview:not(.hidden) #preview-content img');
    await settled();
    const chips = await page.$$eval('#preview-tags .tag-remove', (bs) => bs.map((b) => b.dataset.tag));
    await page.click('#btn-close-preview');
    await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));
    await settled();
    assert.deepEqual({ chips, stored: storedDoc('Photo').tags }, { chips: ['old', 'new'], stored: ['old', 'new'] });
  });

  it('a document deleted while its preview loads is not shown once it is gone', async () => {
    const fetches = sent('get_attachment_data').length;
    const release = backend.hold('get_attachment_data');
    await card('Scan').locator('.title').click();
    await waitForCount('get_attachment_data', fetches + 1);
    await card('Scan').locator('[data-action="remove"]').click();
    await page.click('#btn-confirm-delete');
    release();
    await page.waitForFunction(() => document.getElementById('modal-confirm').classList.contains('hidden'));
    await settled();
    assert.equal(storedDoc('Scan'), undefined, 'the document was deleted');
    const shown = { open: await openDialogs(), title: await page.textContent('#preview-title'),
      picture: await page.locator('#modal-preview:not(.hidden) #preview-content img').count() };
    assert.deepEqual(shown, { open: [], title: shown.title, picture: 0 });
  });
});

describe('a picker answered after the lock', () => {
  // The pickers have no parent window: the main window stays in reach while one is open.
  it('an export whose path is chosen once the vault is locked says nothing over the unlock screen', async () => {
    // Whatever the walks before left open is closed first.
    while ((await openDialogs()).length > 0) {
      await page.keyboard.press('Escape');
      await settled();
    }
    dialogs.length = 0;
    backend.serial = false;  // the pickers run beside the commands (until the walk after)
    backend.picks.pick_save_path = ['/home/person/letter.pdf'];
    const release = backend.hold('pick_save_path');
    const picks = sent('pick_save_path').length;
    await card('Letter').locator('[data-action="download"]').click();
    await waitForCount('pick_save_path', picks + 1);
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    // The locked back end refuses the export.
    backend.failNext('export_attachment', 'Vault is locked');
    release();
    await settled();
    assert.deepEqual({ screen: await h.visibleScreen(page), dialogs }, { screen: 'screen-unlock', dialogs: [] });
  });

  it('files picked once the vault is locked show no error over the unlock screen', async () => {
    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await settled();
    backend.files.set('/home/person/a.png', { bytes: PNG_1x1, mime: 'image/png' });
    backend.picks.pick_files = [['/home/person/a.png']];
    const release = backend.hold('pick_files');
    const picks = sent('pick_files').length;
    await page.click('#btn-add-file');
    await page.click('#btn-add-files');
    await waitForCount('pick_files', picks + 1);
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    backend.failNext('add_file_attachments_bulk', 'Vault is locked');
    release();
    await settled();
    const toast = await page.$eval('#toast', (t) => ({ shown: t.classList.contains('show'), text: t.textContent }));
    assert.deepEqual({ screen: await h.visibleScreen(page), toast: toast.shown ? toast.text : null },
      { screen: 'screen-unlock', toast: null });
  });
});

describe('a very long title', () => {
  // The ids of `ids` not wholly inside the box of `dialog`.
  const outside = (dialog, ids) => page.evaluate(({ dialog, ids }) => {
    const box = document.querySelector(`#${dialog} .modal-content`).getBoundingClientRect();
    return ids.filter((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return !(r.height > 0 && r.top >= box.top && r.bottom <= box.bottom);
    });
  }, { dialog, ids });

  it('leaves the preview\'s close, tag field, Rename, Export and Delete within its box, and the delete question\'s buttons', async () => {
    backend.serial = true;
    // The walk before ended behind the unlock screen.
    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await card('Lorem ipsum').locator('[data-action="view"]').click();
    await page.waitForSelector('#modal-preview:not(.hidden)');
    assert.deepEqual(await outside('modal-preview', ['btn-close-preview', 'preview-tag-input', 'btn-rename-file', 'btn-export-file', 'btn-delete-file']), []);
    await page.click('#btn-delete-file');
    await page.waitForSelector('#modal-confirm:not(.hidden)');
    assert.deepEqual(await outside('modal-confirm', ['btn-confirm-delete', 'btn-cancel-delete']), []);
    await page.click('#btn-cancel-delete');
  });
});

describe('a preview opened twice', () => {
  it('a double click on a picture leaves no object URL behind once the vault is locked', async () => {
    await card('Picture').locator('.title').dblclick();
    await page.waitForSelector('#modal-preview:not(.hidden) #preview-content img');
    await settled();
    await page.click('#btn-close-preview');
    await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    const urls = await page.evaluate(() => window.__urls);
    assert.ok(urls.made.length >= 2, `made ${urls.made.length}`);
    const live = urls.made.filter((u) => !urls.revoked.includes(u));
    assert.deepEqual(live, [], 'object URLs still alive behind the unlock screen');
  });
});
