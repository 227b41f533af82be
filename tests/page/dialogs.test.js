// The dialogs as a person handles them with the mouse and with Escape, on a page with a vault
// and example finance data: every dialog that closes on a click on its backdrop keeps itself,
// and what was typed into it, when a press in its box is let go past the box's edge (a text
// selection dragged out of it) or a press on the backdrop is let go inside the box; Escape acts
// on the dialog drawn on top and on it alone; the preview and Settings, which show their
// changes as applied, keep them on Escape, the dialogs with a Save button drop them. Also the
// name boxes of Manage Categories, and the sizes the style sheet gives buttons, the document
// card and two panels.
'use strict';

const assert = require('node:assert/strict');
const { after, afterEach, before, beforeEach, describe, it } = require('node:test');
const h = require('./harness');
const { updaterOf } = require('./fake-updater');
const steps = require('./finance-steps');

let server;
let app;
let page;
let backend;

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  backend.seedDocuments([
    { title: 'Tax Return', tags: ['finance'], content: 'first' },
    { title: 'Report', file: 'report.txt', mime: 'text/plain', tags: ['work'] },
  ]);
  updaterOf(backend).offer = { version: '1.18.0', currentVersion: h.VERSION, notes: 'Faster', date: '2026-12-01T00:00:00Z' };
  app = await steps.enter(server, { backend, updates: true });
  page = app.page;
  page.on('dialog', (d) => d.dismiss());
});
after(async () => {
  assert.deepEqual(app.errors.map(String), []);
  await app.close();
  server.close();
});

let callsAtStart = [];
beforeEach(() => {
  callsAtStart = [...backend.calls];
});
// A test that failed half-way may leave a dialog open over the page: it goes, so that the next
// test starts on the page itself.
afterEach(() => page.evaluate(() => {
  for (const dialog of document.querySelectorAll('.modal:not(.hidden)')) dialog.classList.add('hidden');
}));
// The commands sent since the running test began, by name.
const sentNow = (name) => backend.calls.slice(callsAtStart.length).filter((c) => c.name === name).map((c) => c.args);
const shown = (id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));
const waitShown = (id) => steps.waitShown(page, id);
const waitHidden = (id) => page.waitForFunction((i) => document.getElementById(i).classList.contains('hidden'), id);
// One frame and the tasks it let run: the marker after which "nothing happened" may be checked.
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));

async function mode(which) {
  await page.click(`.mode-toggle-btn[data-mode="${which}"]`);
}
async function openCard(title) {
  await mode('vault');
  await page.locator('#document-list .document-card:not([hidden])', { has: page.locator('.title', { hasText: title }) })
      .first().locator('.title').click();
}
async function fromMenu(item) {
  await page.click('#btn-menu');
  await page.click(item);
}
// The example data over every period, so that the list shows transactions.
async function showExample() {
  await mode('finance');
  if (!(await shown('finance-dashboard'))) {
    await page.click('#btn-see-example');
    await waitShown('finance-dashboard');
    await page.click('.fin-filter-pill[data-value="all"]');
  }
}
async function showWelcome() {
  await mode('finance');
  if (await shown('finance-dashboard')) await page.click('#btn-return-welcome');
  await waitShown('finance-empty-state');
}
const openInfo = (opener) => page.evaluate(async (name) => (await import('/info/index.js'))[name](), opener);

// A point of the dialog's box away from its controls: the middle of its title.
async function insideBox(id) {
  return page.$eval(`#${id} .modal-content .modal-header`, (header) => {
    const title = header.firstElementChild.getBoundingClientRect();
    return { x: title.left + Math.min(20, title.width / 2), y: title.top + title.height / 2 };
  });
}
const BACKDROP = { x: 5, y: 5 };

async function drag(from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
}

const chips = () => page.$$eval('#preview-tags .tag-remove', (b) => b.map((x) => x.dataset.tag));
let previewChips = null;

// Every dialog that closes on its backdrop, opened as a person opens it; `inside` is where a
// press in its box begins (else its title), `kept` checks after each drag what it still holds,
// `closed` that the backdrop's click did its close, which for some dialogs is more than hiding.
const BACKDROP_DIALOGS = [
  {
    id: 'modal-connect',
    open: async () => {
      await showWelcome();
      await page.click('#btn-connect-account');
    },
  },
  {
    id: 'modal-how-it-works',
    open: async () => {
      await showWelcome();
      await page.click('#btn-how-it-works');
    },
  },
  {
    id: 'modal-transaction',
    open: async () => {
      await showExample();
      await page.click('.fin-tx-compact');
    },
  },
  {
    id: 'modal-categories',
    open: async () => {
      await page.click('.fin-tx-compact');
      await waitShown('modal-transaction');
      await page.click('#btn-manage-categories');
    },
    // Closing it leaves the transaction dialog it was opened from.
    after: async () => {
      assert.equal(await shown('modal-transaction'), true);
      await page.click('#btn-cancel-transaction');
    },
  },
  { id: 'modal-review-queue', open: () => page.click('#btn-review-transactions') },
  {
    id: 'modal-editor',
    open: async () => {
      await mode('vault');
      await page.click('#btn-add-note');
      await page.fill('#note-content', 'A note that must not be lost');
    },
    inside: async () => page.$eval('#note-content', (t) => {
      const r = t.getBoundingClientRect();
      return { x: r.left + 30, y: r.top + 12 };
    }),
    kept: async () => assert.equal(await page.inputValue('#note-content'), 'A note that must not be lost'),
    closed: () => assert.deepEqual(sentNow('create_text_note'), []),
  },
  {
    id: 'modal-preview',
    open: () => openCard('Report'),
    // The tags as the chips show them are saved, once.
    kept: async () => {
      previewChips = await chips();
    },
    closed: async () => {
      await waitHidden('modal-preview');
      assert.deepEqual(sentNow('update_document_tags').map((a) => a.tags), [previewChips]);
    },
  },
  {
    id: 'modal-confirm',
    open: async () => {
      await mode('vault');
      await page.click('.document-card:not([hidden]) [data-action="remove"]');
    },
    closed: () => assert.deepEqual(sentNow('delete_document'), []),
  },
  {
    id: 'modal-settings',
    open: () => fromMenu('#menu-settings'),
    closed: async () => {
      await waitHidden('modal-settings');
      assert.equal(sentNow('update_settings').length, 1);
    },
  },
  { id: 'modal-stats', open: () => page.click('#btn-stats') },
  { id: 'modal-about', open: () => fromMenu('#menu-about') },
  { id: 'modal-terms', open: () => openInfo('openTermsModal') },
  { id: 'modal-privacy', open: () => openInfo('openPrivacyModal') },
  {
    id: 'modal-update',
    open: async () => {
      await page.evaluate(async () => (await import('/update/index.js')).checkForAppUpdates());
      await page.click('#btn-check-update');
    },
  },
  {
    id: 'modal-lock-unsaved',
    open: async () => {
      backend.failNext('lock_vault', 'IO error: No space left on device');
      await page.click('#btn-lock');
    },
    // The backdrop is Cancel: the vault stays open, no lock without the change is sent.
    closed: async () => {
      await waitHidden('modal-lock-unsaved');
      assert.equal(await h.visibleScreen(page), 'screen-main');
      assert.ok(sentNow('lock_vault').every((args) => !args?.discardUnsaved));
    },
  },
];

describe('Escape', () => {
  it('with the rename prompt over the preview, closes the prompt alone, then the preview with its tags saved', async () => {
    await openCard('Report');
    await waitShown('modal-preview');
    await page.fill('#preview-tag-input', 'Kept');
    await page.press('#preview-tag-input', 'Enter');
    await page.click('#btn-rename-file');
    await waitShown('modal-prompt');
    await page.fill('#prompt-input', 'Renamed, then cancelled');
    await page.keyboard.press('Escape');
    await waitHidden('modal-prompt');
    await settle();
    assert.equal(await shown('modal-preview'), true, 'one Escape closed the preview beneath the prompt');
    assert.deepEqual(sentNow('update_document_title'), []);
    // The prompt again, the focus taken from its field: the page's Escape closes it, and only it.
    await page.click('#btn-rename-file');
    await waitShown('modal-prompt');
    await page.click('#prompt-title');
    await page.keyboard.press('Escape');
    await waitHidden('modal-prompt');
    await settle();
    assert.equal(await shown('modal-preview'), true);
    await page.keyboard.press('Escape');
    await waitHidden('modal-preview');
    assert.deepEqual(sentNow('update_document_tags').map((a) => a.tags), [['work', 'kept']]);
    assert.deepEqual(sentNow('update_document_title'), []);
  });

  it('with Manage Categories over Transaction Details, closes Manage Categories first', async () => {
    await showExample();
    await page.click('.fin-tx-compact');
    await waitShown('modal-transaction');
    await page.click('#btn-manage-categories');
    await waitShown('modal-categories');
    await page.keyboard.press('Escape');
    await waitHidden('modal-categories');
    await settle();
    assert.equal(await shown('modal-transaction'), true);
    await page.keyboard.press('Escape');
    await waitHidden('modal-transaction');
  });

  // Each dialog with a change made in it, closed with one Escape typed where the change was
  // made; `sent` is what the back end then received.
  const changes = [
    {
      name: 'the preview keeps a tag entered as a chip, and the suggestions go with the same press',
      open: () => openCard('Report'),
      change: async () => {
        await page.fill('#preview-tag-input', 'Kept2');
        await page.press('#preview-tag-input', 'Enter');
        // "fin" brings the suggestion box up under the field.
        await page.fill('#preview-tag-input', 'fin');
        await page.waitForSelector('#preview-tag-suggestions:not(.hidden)');
      },
      id: 'modal-preview',
      sent: { update_document_tags: [['work', 'kept', 'kept2']] },
      then: async () => {
        await openCard('Report');
        await waitShown('modal-preview');
        assert.deepEqual(await chips(), ['work', 'kept', 'kept2']);
        await page.click('#btn-close-preview');
        await waitHidden('modal-preview');
      },
    },
    {
      name: 'Settings keeps the automatic-tagging switch',
      open: () => fromMenu('#menu-settings'),
      change: () => page.click('.switch-row'),
      id: 'modal-settings',
      sent: { update_settings: [{ auto_tagging_enabled: false }] },
      then: async () => {
        await fromMenu('#menu-settings');
        await waitShown('modal-settings');
        assert.equal(await page.isChecked('#auto-tagging-toggle'), false);
        await page.click('.switch-row');
        await page.click('#btn-close-settings');
        await waitHidden('modal-settings');
      },
    },
    {
      name: 'the note editor drops its unsaved text',
      open: async () => {
        await mode('vault');
        await page.click('#btn-add-note');
      },
      change: () => page.fill('#note-content', 'Dropped'),
      id: 'modal-editor',
      sent: { create_text_note: [], update_text_note: [] },
    },
    {
      name: 'Transaction Details drops its unsaved note',
      open: async () => {
        await showExample();
        await page.click('.fin-tx-compact');
      },
      change: () => page.fill('#tx-modal-notes', 'Dropped'),
      id: 'modal-transaction',
      sent: {},
      then: async () => {
        await page.click('.fin-tx-compact');
        await waitShown('modal-transaction');
        assert.equal(await page.inputValue('#tx-modal-notes'), '');
        await page.click('#btn-cancel-transaction');
        await waitHidden('modal-transaction');
      },
    },
  ];
  for (const c of changes) {
    it(`on ${c.name}`, async () => {
      await c.open();
      await waitShown(c.id);
      await c.change();
      await page.keyboard.press('Escape');
      await waitHidden(c.id);
      await settle();
      for (const [name, want] of Object.entries(c.sent)) {
        assert.deepEqual(sentNow(name).map((args) => args.tags ?? args.settings ?? args), want, name);
      }
      if (c.then) await c.then();
    });
  }

  it('held down on the preview or Settings while their save is under way, sends the save once', async () => {
    for (const [open, id, command] of [[() => openCard('Report'), 'modal-preview', 'update_document_tags'],
      [() => fromMenu('#menu-settings'), 'modal-settings', 'update_settings']]) {
      await open();
      await waitShown(id);
      const before = sentNow(command).length;
      const release = backend.hold(command);
      for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
      await settle();
      assert.equal(await shown(id), true, `${id} closes once its save has answered`);
      release();
      await waitHidden(id);
      assert.equal(sentNow(command).length, before + 1, command);
    }
  });
});

describe('a dialog and its backdrop', () => {
  for (const d of BACKDROP_DIALOGS) {
    it(`${d.id} stays open for a press and a release on different sides of its edge, and closes on a click on the backdrop`, async () => {
      await d.open();
      await waitShown(d.id);
      const inside = d.inside ? await d.inside() : await insideBox(d.id);
      const ways = [['from the box to the backdrop', inside, BACKDROP], ['from the backdrop into the box', BACKDROP, inside]];
      for (const [way, from, to] of ways) {
        await drag(from, to);
        await settle();
        assert.equal(await shown(d.id), true, `a drag ${way} closed ${d.id}`);
        if (d.kept) await d.kept();
      }
      await page.mouse.click(BACKDROP.x, BACKDROP.y);
      await waitHidden(d.id);
      if (d.closed) await d.closed();
      if (d.after) await d.after();
    });
  }
});

// The engine keeps the scroll position of a hidden element: each dialog opens at the top of its
// body, however far down it was when it closed (at the window's smallest size most bodies
// scroll; a tall block in the body makes it scroll here).
describe('a dialog opened again', () => {
  const bodyTops = (id) => page.$$eval(`#${id} .modal-body`, (bodies) => bodies.map((b) => b.scrollTop));
  for (const d of BACKDROP_DIALOGS) {
    it(`${d.id} opens at the top of its body`, async () => {
      await d.open();
      await waitShown(d.id);
      const scrolled = await page.$$eval(`#${d.id} .modal-body`, (bodies) => bodies.map((b) => {
        const tall = document.createElement('div');
        tall.className = 'tall-for-test';
        tall.style.height = '4000px';
        b.append(tall);
        b.scrollTop = 3000;
        return b.scrollTop;
      }));
      if (scrolled.length === 0) return;  // a dialog without a scrolling body
      assert.ok(scrolled.every((top) => top > 0), `${d.id} did not scroll`);
      await page.mouse.click(BACKDROP.x, BACKDROP.y);
      await waitHidden(d.id);
      if (d.after) await d.after();
      await d.open();
      await waitShown(d.id);
      assert.ok((await bodyTops(d.id)).every((top) => top === 0), `${d.id} opened scrolled: ${await bodyTops(d.id)}`);
      await page.$$eval('.tall-for-test', (all) => all.forEach((t) => t.remove()));
      await page.mouse.click(BACKDROP.x, BACKDROP.y);
      await waitHidden(d.id);
      if (d.after) await d.after();
    });
  }
});

describe('Manage Categories', () => {
  it('its name boxes take no completion, correction, capitals or spelling marks; Escape in one ends the edit and closes the dialog alone', async () => {
    await showExample();
    await page.click('.fin-tx-compact');
    await waitShown('modal-transaction');
    await page.click('#btn-manage-categories');
    await waitShown('modal-categories');
    await page.fill('#new-category-input', 'Pets');
    await page.press('#new-category-input', 'Enter');
    const pets = '#category-list .category-parent[data-parent="Pets"]';
    await page.waitForSelector(pets);
    const helpOf = (selector) => page.$eval(selector, (input) =>
      ['autocomplete', 'autocorrect', 'autocapitalize', 'spellcheck'].map((name) => input.getAttribute(name)));
    // Each way into a name box, and what Escape in it leaves: the box gone, Manage Categories
    // closed, Transaction Details beneath it still open.
    const boxes = [
      ['a subcategory', `${pets} .category-add-sub`, '#category-list .category-new-input'],
      ['a rename', `${pets} .category-edit`, '#category-list .category-inline-edit'],
    ];
    for (const [what, button, box] of boxes) {
      if (!(await shown('modal-categories'))) {
        await page.click('#btn-manage-categories');
        await waitShown('modal-categories');
      }
      await page.click(button);
      await page.waitForSelector(box);
      assert.deepEqual(await helpOf(box), ['off', 'off', 'off', 'false'], what);
      await page.keyboard.press('Escape');
      await waitHidden('modal-categories');
      await settle();
      assert.equal(await page.$(box), null, what);
      assert.equal(await shown('modal-transaction'), true, what);
    }
    await page.keyboard.press('Escape');
    await waitHidden('modal-transaction');
  });
});

describe('looks', () => {
  it('buttons, the document card and the panels take their sizes from the style sheet\'s scale', async () => {
    await mode('vault');
    // Each row: an element of the page, or the classes of a probe made for a rule that styles
    // elements the page builds only now and then; a property; its computed value.
    const table = [
      ['#btn-save-note', 'padding', '14px 32px'],
      ['#btn-confirm-prompt', 'padding', '14px 32px'],
      ['#btn-add-note', 'padding', '14px 32px'],
      ['#btn-add-note', 'font-size', '15.2px'],
      ['#btn-add-file', 'padding', '10px 20px'],
      ['#btn-add-file', 'font-size', '15.2px'],
      ['#btn-cancel-editor', 'font-size', '15.2px'],
      ['.document-card', 'padding', '20px'],
      ['#modal-review-queue .modal-content', 'max-width', '500px'],
      ['.how-it-works-tagline', 'font-size', '20px'],
      ['probe:fin-hidden-accounts-header', 'font-weight', '600'],
    ];
    const got = await page.evaluate((rows) => rows.map(([selector, property]) => {
      let element = null;
      if (selector.startsWith('probe:')) {
        element = document.createElement('div');
        element.className = selector.slice('probe:'.length);
        document.getElementById('app').appendChild(element);
      } else {
        element = document.querySelector(selector);
      }
      const value = element ? getComputedStyle(element).getPropertyValue(property) : 'missing';
      if (selector.startsWith('probe:')) element.remove();
      return value;
    }), table);
    assert.deepEqual(table.map(([selector, property], i) => [selector, property, got[i]]), table);
  });
});
