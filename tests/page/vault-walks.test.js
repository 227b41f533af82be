// The vault side walked on as a person goes: two tag changes on one card made before the
// reload of the first is done, a Save pressed twice, a card opened while the lock saves, and a
// picture opened twice in a row and then locked away.
'use strict';

const assert = require('node:assert/strict');
const { after, before, beforeEach, describe, it } = require('node:test');
const h = require('./harness');

const PNG_1x1 = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

let server;
let app;
let page;
let backend;

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  backend.serial = true;
  backend.seedDocuments([
    { title: 'Pair', tags: ['alpha', 'beta'], content: 'x' },
    { title: 'Typed', tags: [], content: 'y' },
    { title: 'Picture', file: 'picture.png', mime: 'image/png', bytes: PNG_1x1 },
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
const stored = (title) => backend.vault.docs.find((d) => d.title === title).tags;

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
    const alerts = [];
    const onDialog = (d) => {
      alerts.push(d.message());
      d.dismiss();
    };
    page.on('dialog', onDialog);
    try {
      const release = backend.hold('lock_vault');
      await page.click('#btn-lock');
      await card('Typed').locator('[data-action="view"]').click();
      release();
      await h.waitForScreen(page, 'screen-unlock');
      await settled();
      const open = await page.$$eval('.modal:not(.hidden)', (ms) => ms.map((m) => m.id));
      assert.deepEqual({ alerts, open }, { alerts: [], open: [] });
      await h.typePin(page, 'unlock-pin', '24680');
      await h.waitForScreen(page, 'screen-main');
      await card('Typed').locator('[data-action="view"]').click();
      await page.waitForSelector('#modal-editor:not(.hidden)');
      assert.equal(await page.inputValue('#note-title'), 'Typed');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#modal-editor.hidden', { state: 'attached' });
    } finally {
      page.off('dialog', onDialog);
    }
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
