// The document vault on the page: the list and its search, card tags, the note editor, the file
// preview, deletion, imports, the inbox, the lock, settings, statistics and the information
// dialogs, over the fake back end's vault (fake-vault.js). Hostile names and contents are in
// the vault from the start: they must show as text everywhere.
'use strict';

const assert = require('node:assert/strict');
const { after, before, beforeEach, describe, it } = require('node:test');
const h = require('./harness');

const HOSTILE = '<img src=x onerror="window.__ran=1">';
const HOSTILE_TAG = 'x"><b onmouseover=window.__ran=1>';
// Active content that calls the host bridge if it ever runs.
const HTML_PAGE = '<html><body>\0<script>window.__ran=1;top.__ran=1;window.nookHost&&nookHost.invoke("lock_vault")</script></body></html>';
const SVG_IMAGE = '<svg xmlns="http://www.w3.org/2000/svg" onload="top.__ran=1;top.nookHost.invoke(\'lock_vault\')">\0<script>top.__ran=1</script></svg>';
const PNG_1x1 = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];
const PDF_BYTES = [...Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n')];

let server;
let app;
let page;
let backend;
const dialogs = [];

function seed() {
  backend.seedDocuments([
    { title: 'Tax Return', tags: ['finance', HOSTILE_TAG], content: 'first' },
    { title: HOSTILE, file: `${HOSTILE}.png`, mime: 'image/png', bytes: PNG_1x1 },
    { title: 'Report', file: 'report.pdf', mime: 'application/pdf', bytes: PDF_BYTES, tags: ['Work'] },
    { title: 'Page', file: 'page.html', mime: 'text/html', bytes: [...Buffer.from(HTML_PAGE)] },
    { title: 'Drawing', file: 'drawing.svg', mime: 'image/svg+xml', bytes: [...Buffer.from(SVG_IMAGE)] },
  ]);
}

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  seed();
  app = await h.startApp(server, { backend, pageHook: true, beforeLoad: async (p) => {
    await p.clock.install();
    // The page's policy lets it fetch only its own origin, so the type of each blob behind an
    // object URL is noted here for the preview checks, instead of fetching the URL.
    await p.addInitScript(() => {
      const create = URL.createObjectURL.bind(URL);
      window.__blobTypes = {};
      URL.createObjectURL = (blob) => {
        const url = create(blob);
        window.__blobTypes[url] = blob.type;
        return url;
      };
    });
  } });
  page = app.page;
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    if (d.type() === 'confirm') await d.accept(); else await d.dismiss();
  });
  await h.setUpPin(page, '24680');
  await page.click('.mode-toggle-btn[data-mode="vault"]');
  await page.waitForSelector('#document-list .document-card:not([hidden])');
});
after(async () => {
  assert.equal(await page.evaluate(() => window.__ran), undefined, 'hostile content ran');
  assert.deepEqual(app.errors.map(String), []);
  await app.close();
  server.close();
});

// The cards a person sees: a search hides the others.
const cards = () => page.$$eval('#document-list .document-card:not([hidden])', (els) => els.map((c) => ({
  icon: c.querySelector('.icon').textContent,
  title: c.querySelector('.title').textContent,
  meta: c.querySelector('.meta').textContent,
  tags: [...c.querySelectorAll('.card-tags .tag-remove')].map((b) => b.dataset.tag),
  actions: [...c.querySelectorAll('.btn-action')].map((b) => b.dataset.action).join(' '),
})));
const titles = async () => (await cards()).map((c) => c.title);
const visible = (id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));
const sent = (name) => backend.calls.filter((c) => c.name === name).map((c) => c.args);
const card = (title) => page.locator('#document-list .document-card:not([hidden])', { has: page.locator('.title', { hasText: title }) }).first();
const toast = () => page.$eval('#toast', (t) => ({ text: t.textContent, error: t.classList.contains('toast-error') }));

// Counts from the start of the running test (see the beforeEach below).
let callsAtStart = [];
async function waitForCalls(name, more) {
  const count = callsAtStart.filter((c) => c.name === name).length + more;
  const deadline = Date.now() + 5000;
  while (sent(name).length < count) {
    if (Date.now() > deadline) throw new Error(`${name} was sent ${sent(name).length} times, not ${count}`);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  }
}

async function search(text) {
  await page.fill('#search-input', text);
}

beforeEach(async () => {
  if (await visible('screen-main')) await search('');
  callsAtStart = [...backend.calls];
});

describe('document list', () => {

  it('shows every document as text, newest first, with the icon and line of its kind', async () => {
    const shown = await cards();
    assert.deepEqual(shown.map((c) => c.title), ['Drawing', 'Page', 'Report', HOSTILE, 'Tax Return']);
    const note = shown.at(-1);
    assert.equal(note.icon, '\u{1F4DD}');
    assert.match(note.meta, /\d/);
    assert.deepEqual(note.tags, ['finance', HOSTILE_TAG], 'the tag reads back from data-tag exactly');
    assert.equal(note.actions, 'view rename tag remove');
    const image = shown[3];
    assert.deepEqual([image.icon, image.meta, image.actions],
      ['\u{1F4CE}', `${HOSTILE}.png \u2022 ${PNG_1x1.length} B`, 'view rename tag download remove']);
    assert.equal(await page.$$eval('#document-list img, #document-list b', (e) => e.length), 0);
  });

  it('searches titles and tags by the untrimmed text and says when nothing matches, without the hint to create a first document', async () => {
    const table = [
      ['WORK', ['Report'], null],
      ['  ', ['Drawing', 'Page', 'Report', HOSTILE, 'Tax Return'], null],
      [' tax', [], 'No matching documents'],
      ['report.pdf', [], 'No matching documents'],
      ['onerror', [HOSTILE], null],
      ['B ONMOUSE', ['Tax Return'], null],
    ];
    for (const [query, want, empty] of table) {
      await search(query);
      assert.deepEqual(await titles(), want, query);
      assert.equal(await visible('empty-state'), empty !== null, query);
      if (empty) {
        assert.equal(await page.textContent('#empty-state p'), empty);
        assert.equal(await page.isVisible('#empty-state .subtext'), false, query);
      }
    }
  });
});

describe('card tags', () => {
  it('adds a typed tag lower-cased through the suggestions, and removes a chip', async () => {
    const report = card('Report');
    await report.locator('[data-action="tag"]').click();
    const input = report.locator('.card-tag-input input');
    assert.equal(await input.evaluate((i) => document.activeElement === i), true);
    await input.pressSequentially('FIN');
    // Of all tags only "finance" contains "fin".
    assert.deepEqual(await report.locator('.tag-suggestion').allTextContents(), ['finance']);
    await input.fill(' Urgent ');
    await input.press('Enter');
    await waitForCalls('update_document_tags', 1);
    assert.deepEqual(sent('update_document_tags').at(-1).tags, ['Work', 'urgent']);
    await page.waitForFunction(() => document.querySelectorAll('.tag-remove[data-tag="urgent"]').length === 1);

    await card('Report').locator('.tag-remove[data-tag="Work"]').click();
    await waitForCalls('update_document_tags', 2);
    assert.deepEqual(sent('update_document_tags').at(-1).tags, ['urgent'], JSON.stringify(backend.calls.slice(-12)));
    assert.equal(await visible('modal-editor') || await visible('modal-preview'), false, 'a chip\'s × opens nothing');
  });
});

describe('note editor', () => {
  it('creates a note with a default title and edits one opened from its card', async () => {
    await page.click('#btn-add-note');
    assert.equal(await page.textContent('#editor-title'), 'New Note');
    await page.fill('#note-content', '  spaced  ');
    await page.fill('#note-tag-input', 'Home');
    await page.press('#note-tag-input', 'Enter');
    await page.fill('#note-tag-input', 'typed, not confirmed');
    await page.click('#btn-save-note');
    await waitForCalls('create_text_note', 1);
    assert.deepEqual(sent('create_text_note')[0], { title: 'Untitled Note', content: '  spaced  ', tags: ['home'] });
    await page.waitForFunction(() => document.getElementById('modal-editor').classList.contains('hidden'));

    await card('Tax Return').locator('.title').click();
    await page.waitForFunction(() => !document.getElementById('modal-editor').classList.contains('hidden'));
    assert.equal(await page.textContent('#editor-title'), 'Edit Note');
    assert.equal(await page.inputValue('#note-content'), 'first');
    await page.click('#note-tag-input');
    await page.keyboard.press('Backspace');
    await page.fill('#note-title', 'Tax Return 2025');
    backend.failNext('update_text_note', 'Failed to save vault: disk full');
    await page.click('#btn-save-note');
    await page.waitForFunction(() => true);
    await waitForCalls('update_text_note', 1);
    assert.equal(dialogs.at(-1), 'Error saving note: Failed to save vault: disk full');
    assert.equal(await visible('modal-editor'), true, 'the editor stays open after a failure');
    await page.click('#btn-save-note');
    await waitForCalls('update_text_note', 2);
    assert.deepEqual(sent('update_text_note')[1].tags, ['finance']);
    await page.waitForFunction(() => document.getElementById('modal-editor').classList.contains('hidden'));
    assert.ok((await titles()).includes('Tax Return 2025'));
  });
});

describe('file preview', () => {
  it('shows an image through <img> and a PDF through <object>, each from a blob of its type', async () => {
    await card(HOSTILE).locator('.title').click();
    await page.waitForSelector('#modal-preview:not(.hidden) #preview-content img');
    const image = await page.$eval('#preview-content img', (i) => ({ src: i.src, alt: i.alt }));
    assert.match(image.src, /^blob:/);
    assert.equal(image.alt, HOSTILE);
    assert.equal(await page.textContent('#preview-title'), HOSTILE);
    await page.click('#btn-close-preview');
    await waitForCalls('update_document_tags', 1);
    await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));

    await card('Report').locator('[data-action="view"]').click();
    await page.waitForSelector('#modal-preview:not(.hidden) #preview-content object');
    const object = await page.$eval('#preview-content object', (o) => ({ type: o.type, data: o.data }));
    assert.equal(object.type, 'application/pdf');
    const blobType = await page.evaluate((url) => window.__blobTypes[url], object.data);
    assert.equal(blobType, 'application/pdf');
    // Escape keeps a tag that shows as a chip, as × does.
    await page.fill('#preview-tag-input', 'Kept');
    await page.press('#preview-tag-input', 'Enter');
    const chips = await page.$$eval('#preview-tags .tag-remove', (b) => b.map((x) => x.dataset.tag));
    assert.equal(chips.at(-1), 'kept');
    await page.keyboard.press('Escape');
    await waitForCalls('update_document_tags', 2);
    assert.deepEqual(sent('update_document_tags').at(-1).tags, chips);
    await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));
  });

  it('renames in a prompt drawn above the preview, also to the trimmed form of a title stored with outer spaces', async () => {
    // A title stored with outer spaces, brought in by the reload after an inbox import.
    backend.vault.docs.find((d) => d.title === 'Report').title = '  Report  ';
    backend.inboxResults.push({ imported_count: 1, imported_files: ['other.pdf'], errors: [] });
    await page.clock.runFor(10000);
    await page.waitForFunction(() => [...document.querySelectorAll('.document-card .title')].some((t) => t.textContent === '  Report  '));
    await card('Report').locator('.title').click();
    await page.waitForFunction(() => !document.getElementById('modal-preview').classList.contains('hidden'));
    await page.click('#btn-rename-file');
    await page.waitForFunction(() => !document.getElementById('modal-prompt').classList.contains('hidden'));
    const onTop = await page.$eval('#prompt-input', (field) => {
      const r = field.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === field;
    });
    assert.equal(onTop, true, 'the prompt\'s field is the element at its own centre');
    assert.equal(await page.inputValue('#prompt-input'), '  Report  ');
    await page.fill('#prompt-input', ' Report ');
    await page.click('#btn-confirm-prompt');
    await waitForCalls('update_document_title', 1);
    assert.equal(sent('update_document_title').at(-1).title, 'Report');
    await page.waitForFunction(() => document.getElementById('preview-title').textContent === 'Report');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));
  });

  it('runs nothing of an HTML or SVG attachment', async () => {
    for (const title of ['Page', 'Drawing']) {
      await card(title).locator('.title').click();
      await page.waitForFunction(() => !document.getElementById('modal-preview').classList.contains('hidden'));
      assert.equal(await page.$$eval('#preview-content object, #preview-content embed, #preview-content iframe', (e) => e.length), 0);
      if (title === 'Page') assert.match(await page.textContent('#preview-content .file-info'), /page\.html.*text\/html/);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('modal-preview').classList.contains('hidden'));
    }
    await page.clock.runFor(500);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(sent('lock_vault').length, 0);
  });
});

describe('delete', () => {
  it('asks with the title as text, keeps the dialog on a failure and deletes on the retry', async () => {
    await card('Page').locator('[data-action="remove"]').click();
    assert.equal(await page.textContent('#confirm-message'), 'Are you sure you want to delete "Page"?');
    backend.failNext('delete_document', 'Failed to save vault: disk full');
    await page.click('#btn-confirm-delete');
    await waitForCalls('delete_document', 1);
    await page.waitForFunction(() => true);
    assert.equal(await visible('modal-confirm'), true);
    await page.click('#btn-confirm-delete');
    await waitForCalls('delete_document', 2);
    await page.waitForFunction(() => document.getElementById('modal-confirm').classList.contains('hidden'));
    assert.equal(dialogs.filter((d) => d.startsWith('Error deleting document: ')).length, 1);
    assert.ok(!(await titles()).includes('Page'));
  });
});

describe('imports', () => {
  it('adds picked files and folders, says how many, and shows failures in the error style', async () => {
    backend.files.set('/home/person/a.txt', { mime: 'text/plain', bytes: [97] });
    backend.files.set('/home/person/b.txt', { mime: 'text/plain', bytes: [98] });
    backend.picks.pick_files = [['/home/person/a.txt', '/home/person/b.txt'], ['/home/person/gone.txt'],
      ['/home/person/a.txt']];
    const pick = async (button) => {
      await page.click('#btn-add-file');
      assert.equal(await visible('add-file-dropdown'), true);
      await page.click(button);
      assert.equal(await visible('add-file-dropdown'), false);
    };
    await pick('#btn-add-files');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '2 files added');
    assert.ok((await titles()).includes('a'));
    // An unreadable path is left out and counted as such.
    await pick('#btn-add-files');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '0 files added');
    backend.failNext('add_file_attachments_bulk', 'Failed to save vault: disk full');
    const logged = [];
    const log = (m) => logged.push(m.text());
    page.on('console', log);
    await pick('#btn-add-files');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Error adding files: '));
    assert.deepEqual(await toast(), { text: 'Error adding files: Failed to save vault: disk full', error: true });
    page.off('console', log);
    assert.ok(logged.some((line) => line.startsWith('Error adding files:') && line.includes('disk full')), logged.join('\n'));

    backend.picks.pick_folder = ['/home/person/empty', '/home/person/docs'];
    backend.folders.set('/home/person/docs', ['/home/person/a.txt']);
    await pick('#btn-add-folder');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'No files found in folder');
    await pick('#btn-add-folder');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '1 file added');
    // Cancelled pickers do nothing.
    const before = backend.calls.length;
    await pick('#btn-add-files');
    await pick('#btn-add-folder');
    await page.waitForFunction(() => true);
    // (An inbox pass may fall in between on a slow machine.)
    assert.deepEqual(backend.calls.slice(before).map((c) => c.name).filter((n) => n !== 'process_inbox'), ['pick_files', 'pick_folder']);
  });
});

describe('inbox', () => {
  it('polls every ten seconds, reloads when a file came in and says so', async () => {
    const lists = sent('list_documents').length;
    backend.inboxResults.push({ imported_count: 1, imported_files: ['<i>scan</i>.pdf'], errors: [] });
    backend.seedDocuments([{ title: 'scan', file: '<i>scan</i>.pdf', mime: 'application/pdf' }]);
    await page.clock.runFor(10000);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Imported: <i>scan</i>.pdf');
    assert.equal(sent('list_documents').length, lists + 1);
    assert.equal((await toast()).error, false);
    backend.inboxResults.push({ imported_count: 0, imported_files: [], errors: ['a: denied', 'b: denied'] });
    await page.clock.runFor(10000);
    await page.waitForFunction(() => document.getElementById('toast').textContent === '2 files failed');
    assert.equal((await toast()).error, true);
    assert.equal(sent('list_documents').length, lists + 1, 'no reload without an import');
  });
});

describe('settings and statistics', () => {
  it('sends the settings on × and on Escape, and applies a theme at once', async () => {
    const open = async () => {
      await page.click('#btn-menu');
      await page.click('#menu-settings');
      await page.waitForFunction(() => !document.getElementById('modal-settings').classList.contains('hidden'));
    };
    await open();
    assert.equal(await page.isChecked('#auto-tagging-toggle'), true);
    assert.equal(await page.isChecked('input[name="theme"][value="system"]'), true);
    await page.click('label.theme-option:has(input[value="light"])');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await page.click('.switch-row');
    await page.click('#btn-close-settings');
    await waitForCalls('update_settings', 1);
    assert.deepEqual(sent('update_settings')[0], { settings: { auto_tagging_enabled: false } });
    await open();
    assert.equal(await page.isChecked('#auto-tagging-toggle'), false);
    await page.click('.switch-row');
    await page.keyboard.press('Escape');
    await waitForCalls('update_settings', 2);
    assert.deepEqual(sent('update_settings')[1], { settings: { auto_tagging_enabled: true } });
    await page.waitForFunction(() => document.getElementById('modal-settings').classList.contains('hidden'));
    await page.evaluate(() => window.__page.setTheme('dark'));
  });

  it('shows the figures and colours the usage bar by the share in use', async () => {
    backend.stats = { drive_free_space: 50, drive_total_space: 1000 };
    await page.click('#btn-stats');
    await page.waitForFunction(() => document.getElementById('stat-drive-total').textContent === '1000 B');
    const figures = await page.$$eval('#modal-stats .stat-value', (els) => Object.fromEntries(els.map((e) => [e.id, e.textContent])));
    const docs = backend.vault.docs;
    assert.equal(figures['stat-doc-count'], String(docs.length));
    assert.equal(figures['stat-files-count'], String(docs.filter((d) => !d.note).length));
    assert.equal(figures['stat-drive-free'], '50 B');
    const fill = await page.$eval('#drive-usage-fill', (f) => ({ width: f.style.width, cls: f.className }));
    assert.deepEqual(fill, { width: '95%', cls: 'usage-fill danger' });
    assert.equal(await visible('stats-finance-section'), false);
    await page.mouse.click(5, 5);
    assert.equal(await visible('modal-stats'), false);
    backend.stats = undefined;
  });
});

describe('information dialogs', () => {
  it('opens the legal texts from About one at a time and the web site in the browser', async () => {
    await page.click('#btn-menu');
    await page.click('#menu-about');
    assert.match(await page.textContent('#modal-about .about-version'), /^Version /);
    await page.click('#link-website');
    await page.waitForFunction(() => true);
    await page.click('#link-terms');
    assert.deepEqual([await visible('modal-about'), await visible('modal-terms')], [false, true]);
    await page.click('#btn-close-terms');
    await page.click('#btn-menu');
    await page.click('#menu-about');
    await page.click('#link-privacy');
    assert.deepEqual([await visible('modal-about'), await visible('modal-privacy')], [false, true]);
    await page.mouse.click(5, 5);
    assert.equal(await visible('modal-privacy'), false);
    const deadline = Date.now() + 5000;
    while (!backend.opened?.length && Date.now() < deadline) await page.evaluate(() => 0);
    assert.deepEqual(backend.opened, ['https://coffernook.app']);
  });
});

describe('lock', () => {
  it('refused for a change that could not be saved, keeps the vault open until the person locks anyway', async () => {
    const listed = await titles();
    const refusal = 'IO error: No space left on device';
    const refuse = async () => {
      backend.failNext('lock_vault', refusal);
      await page.click('#btn-lock');
      await page.waitForSelector('#modal-lock-unsaved:not(.hidden)');
    };
    await refuse();
    assert.equal(await page.textContent('#lock-unsaved-error'), refusal);
    assert.equal(await h.visibleScreen(page), 'screen-main');
    assert.deepEqual(await titles(), listed);
    // The inbox polling that the lock stopped runs again: a pass at once, then every ten seconds.
    const passes = sent('process_inbox').length;
    await page.clock.runFor(20000);
    assert.ok(sent('process_inbox').length >= passes + 2, 'the inbox polling did not start again');

    // Cancel, and Escape, keep everything as it is.
    await page.click('#btn-cancel-lock-unsaved');
    assert.equal(await visible('modal-lock-unsaved'), false);
    await refuse();
    await page.keyboard.press('Escape');
    assert.equal(await visible('modal-lock-unsaved'), false);
    assert.equal(await h.visibleScreen(page), 'screen-main');
    assert.deepEqual(await titles(), listed);
    assert.ok(sent('lock_vault').every((args) => !args?.discardUnsaved));

    // Lock anyway: the same lock, told to lose the unsaved change.
    await refuse();
    await page.click('#btn-confirm-lock-unsaved');
    await h.waitForScreen(page, 'screen-unlock');
    assert.deepEqual(sent('lock_vault').at(-1), { discardUnsaved: true });
    assert.equal(backend.unlocked, false);
    assert.equal(await visible('modal-lock-unsaved'), false);
    const locked = sent('process_inbox').length;
    await page.clock.runFor(30000);
    assert.equal(sent('process_inbox').length, locked);

    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await page.waitForSelector('#document-list .document-card:not([hidden])');
    assert.deepEqual(await titles(), listed);
  });

  it('leaves nothing of the vault in the page, drops late answers and finds the same list again', async () => {
    const listed = await titles();
    const release = backend.hold('get_attachment_data');
    await card('Report').locator('.title').click();
    await waitForCalls('get_attachment_data', 1);
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    release();
    await page.clock.runFor(1000);
    const left = await page.evaluate(() => ({
      cards: document.querySelectorAll('.document-card').length,
      preview: !document.getElementById('modal-preview').classList.contains('hidden'),
      content: document.getElementById('preview-content').childNodes.length,
      stats: document.getElementById('stat-doc-count').textContent,
    }));
    assert.deepEqual(left, { cards: 0, preview: false, content: 0, stats: '--' });
    // No pass of the inbox while locked.
    const passes = sent('process_inbox').length;
    await page.clock.runFor(30000);
    assert.equal(sent('process_inbox').length, passes);

    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await page.waitForSelector('#document-list .document-card:not([hidden])');
    assert.deepEqual(await titles(), listed);
  });
});

describe('reload after a change', () => {
  // Each card of the list as an element and as its text and attributes (the placement's class
  // left out, which only says whether the card is laid out).
  const snapshot = () => page.evaluate(() => [...document.querySelectorAll('#document-list .document-card')].map((c) => {
    const copy = c.cloneNode(true);
    copy.classList.remove('card-offscreen');
    return { id: c.dataset.id, html: copy.outerHTML };
  }));
  const remember = () => page.evaluate(() => {
    window.__cards = new Map([...document.querySelectorAll('#document-list .document-card')].map((c) => [c.dataset.id, c]));
  });
  // The titles of the cards that are the very elements remembered last.
  const keptTitles = () => page.$$eval('#document-list .document-card', (els) =>
    els.filter((c) => window.__cards.get(c.dataset.id) === c).map((c) => c.querySelector('.title').textContent));
  async function importOne(title) {
    const lists = sent('list_documents').length;
    backend.inboxResults.push({ imported_count: 1, imported_files: [`${title}.pdf`], errors: [] });
    backend.seedDocuments([{ title, file: `${title}.pdf`, mime: 'application/pdf' }]);
    await page.clock.runFor(10000);
    await waitForCalls('list_documents', lists + 1 - callsAtStart.filter((c) => c.name === 'list_documents').length);
    await page.waitForFunction((t) => [...document.querySelectorAll('#document-list .title')].some((e) => e.textContent === t), title);
  }

  it('keeps the cards of unchanged documents, reads as a fresh list, and builds anew when the order changed', async () => {
    const first = await titles();
    await remember();
    // A field left with text when another card's field opens; then a tag on that other card.
    await card('Drawing').locator('[data-action="tag"]').click();
    await card('Drawing').locator('.card-tag-input input').fill('left over');
    const changed = card('Tax Return 2025');
    await changed.locator('[data-action="tag"]').click();
    await changed.locator('.card-tag-input input').fill('kept');
    await changed.locator('.card-tag-input input').press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.tag-remove[data-tag="kept"]').length === 1);
    assert.deepEqual(await titles(), first);
    assert.deepEqual(await keptTitles(), first.filter((t) => t !== 'Tax Return 2025'), 'only the changed card is new');
    assert.deepEqual(await card('Drawing').locator('.card-tag-input').evaluate((f) =>
      [f.classList.contains('hidden'), f.querySelector('input').value]), [true, ''], 'a redraw empties closed fields');

    // A new document goes on top, a removed one leaves, while a search is in force.
    await search('r');
    const matching = await titles();
    await remember();
    const gone = backend.vault.docs.find((d) => d.title === 'Drawing');
    backend.vault.docs.splice(backend.vault.docs.indexOf(gone), 1);
    await importOne('Receipt');
    assert.deepEqual(await titles(), ['Receipt', ...matching.filter((t) => t !== 'Drawing')]);
    await search('');
    const all = await titles();
    assert.deepEqual(all, ['Receipt', ...first.filter((t) => t !== 'Drawing')]);
    assert.deepEqual(await keptTitles(), all.slice(1));

    // The kept list reads exactly as the list built anew after a lock.
    const kept = await snapshot();
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    await h.typePin(page, 'unlock-pin', '24680');
    await h.waitForScreen(page, 'screen-main');
    await page.waitForSelector('#document-list .document-card:not([hidden])');
    assert.deepEqual(await snapshot(), kept);

    // Two documents whose creation moments are swapped: every card is built in the new order.
    await remember();
    const [a, b] = backend.vault.docs.filter((d) => d.title === 'Report' || d.title === 'Receipt');
    [a.created_at, b.created_at] = [b.created_at, a.created_at];
    await importOne('Statement');
    const reordered = await titles();
    assert.deepEqual(reordered.slice(0, 2), ['Statement', 'Report']);
    assert.deepEqual(reordered.slice(2).sort(), all.filter((t) => t !== 'Report').sort());
    assert.deepEqual(await keptTitles(), []);
  });
});
