// The document vault in the real window, used as a person uses it: notes written, edited,
// renamed and tagged, a search, files through the picker and through the inbox, previews of an
// image and a PDF (and of HTML and SVG files whose scripts call the host bridge: nothing may
// run), an export, a deletion, Settings, the statistics, the information dialogs and their
// links, and a lock and unlock that finds the same list. Hostile names and contents show as
// text. Each screen and dialog is photographed in both looks into E2E_SHOTS_DIR or a new
// temporary folder. Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { startPage, Shots, sleep, PAGE_SKIP: skip } = require('../harness');

const PIN = '13579';
const HOSTILE = '<img src=x onerror="window.__ran=1">';
// A 160 by 120 checkerboard of purple and green squares, large enough to be seen in the
// preview's pictures.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAKAAAAB4CAIAAAD6wG44AAABPUlEQVR42u3cMQ0AIAxFwWpBBmJQgj3k4KEWSIcO5BL2n7xbG2LPW37jrPKz27MbQgMWGrDQgAEDtgvYLmC7gAELDVhowEIDtgvYLmC7gAELDVhowEIDBtwKLNbfu4ABCw1YaMCAAdsFbBewXcCAhQYsNGChAdsFbBewXcCAhQYsNGChAQPuBRbLVaXQgIUGDBiwXcB2AdsFDFhowEIDFhqwXcB2AdsFDFhowEIDFhowYMB2/ZNl11WlXcCAhQYsNGChAdsFbBewXcCAhQYsNGChAdsFbBewXcCAhQYsNGCh/ZMFyVWlXcB2AdsFDFhowEIDFhqwXcB2AdsFDFhowEIDFhowYMB2AdsFDFho/2SJ5apSaMCAAdsFbBewXcCAhQYsNGChAdsFbBewXcCAhQYsNGChAQMGbBew3aeXqPgCZJH8REgAAAAASUVORK5CYII=', 'base64');
// A one-page PDF with a line of text, offsets computed below.
function onePagePdf(text) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = `BT /F1 18 Tf 20 70 Td (${text}) Tj ET`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
// Active content that calls the host bridge if it ever runs; the NUL byte makes each an
// attachment rather than a note.
const HTML_FILE = '<html><body>\0<script>top.__ran=1;top.nookHost.invoke("lock_vault")</script></body></html>';
const SVG_FILE = '<svg xmlns="http://www.w3.org/2000/svg" onload="top.__ran=1;top.nookHost.invoke(\'lock_vault\')"><!--\0--><script>top.__ran=1</script></svg>';

let shots;
let app;

before(async () => {
  if (skip) return;
  shots = new Shots('vault');
  app = await startPage({ accessible: true });
});
after(async () => {
  await app?.close();
  shots?.report('the vault in the real window');
});

const type = (text) => app.type(text);
const click = (css) => app.click(css);
const shown = (id) => app.shown(id);
const waitShown = (id, want = true) => app.waitShown(id, want);
// The cards a person sees: a search hides the others.
const titles = () => app.script(() => [...document.querySelectorAll('#document-list .document-card:not([hidden]) .title')].map((t) => t.textContent));
const cardSelector = (title) => app.script((title) => {
  const card = [...document.querySelectorAll('.document-card:not([hidden])')].find((c) => c.querySelector('.title').textContent === title);
  return card ? `.document-card[data-id="${card.dataset.id}"]` : null;
}, title);
const toastText = () => app.script(() => document.getElementById('toast').textContent);

async function openCard(title, part = '.title') {
  const selector = await app.waitFor(() => cardSelector(title), `the card "${title}"`);
  await click(`${selector} ${part}`);
}

const screen = (id) => app.waitForScreen(id);
const shotBothLooks = (name) => shots.bothLooks(app, name);

async function acceptAlert() {
  const alert = await app.waitFor(async () => {
    try {
      return await app.driver.switchTo().alert();
    } catch {
      return null;
    }
  }, 'an alert', 20000);
  const text = await alert.getText();
  await alert.accept();
  return text;
}

describe('the vault in the real window', { skip }, () => {
  it('a new vault opens on an empty list', async () => {
    await app.setUpPin(PIN);
    await screen('screen-main');
    await click('.mode-toggle-btn[data-mode="vault"]');
    await waitShown('empty-state');
    assert.equal(await app.script(() => document.querySelector('#empty-state p').textContent), 'No documents yet');
    await shotBothLooks('1-empty');
  });

  it('writes, edits, renames and tags notes; markup stays text', async () => {
    await click('#btn-add-note');
    await waitShown('modal-editor');
    await type(HOSTILE);
    await click('#note-content');
    await type('<script>top.__ran=1</script> tax papers');
    await click('#note-tag-input');
    await type('Taxes' + Key.ENTER + '<b>tag</b>' + Key.ENTER);
    await shotBothLooks('2-editor');
    await click('#btn-save-note');
    await waitShown('modal-editor', false);
    await app.waitFor(async () => (await titles()).includes(HOSTILE), 'the new card');

    await openCard(HOSTILE);
    await waitShown('modal-editor');
    assert.equal(await app.script(() => document.getElementById('note-content').value), '<script>top.__ran=1</script> tax papers');
    await click('#note-content');
    await type(' and receipts');
    await click('#btn-save-note');
    await waitShown('modal-editor', false);

    await openCard(HOSTILE, '[data-action="rename"]');
    await waitShown('modal-prompt');
    await app.script(() => { document.getElementById('prompt-input').value = ''; });
    await type('Tax papers 2025' + Key.ENTER);
    await app.waitFor(async () => (await titles()).includes('Tax papers 2025'), 'the renamed card');
    await app.waitFor(async () => (await toastText()) === 'Document renamed', 'the rename toast');

    await click('#btn-add-note');
    await waitShown('modal-editor');
    await type('Shopping');
    await click('#btn-save-note');
    await app.waitFor(async () => (await titles()).length === 2, 'two cards');
    const selector = await cardSelector('Shopping');
    await click(`${selector} [data-action="tag"]`);
    await type('ta');
    await app.waitFor(() => app.script((s) => document.querySelector(`${s} .tag-suggestion[data-tag="taxes"]`) !== null, selector), 'the suggestion');
    await shotBothLooks('3-card-tag-suggestions');
    await click(`${selector} .tag-suggestion[data-tag="taxes"]`);
    await app.waitFor(() => app.script((s) => [...document.querySelectorAll(`${s} .tag-remove`)].some((b) => b.dataset.tag === 'taxes'), selector), 'the chosen tag');
    assert.equal(await app.script(() => document.querySelectorAll('#document-list b, #document-list img').length), 0);
  });

  it('searches by title and tag with the trim rules', async () => {
    await click('#search-input');
    await type('taxes');
    assert.deepEqual((await titles()).sort(), ['Shopping', 'Tax papers 2025']);
    await type(Key.HOME + ' ');
    await waitShown('empty-state');
    assert.equal(await app.script(() => document.querySelector('#empty-state p').textContent), 'No matching documents');
    await shotBothLooks('4-search-nothing');
    await app.script(() => {
      const field = document.getElementById('search-input');
      field.value = '';
      field.dispatchEvent(new Event('input'));
    });
    assert.equal((await titles()).length, 2);
  });

  it('imports a file through the picker and four through the inbox, within one poll', async () => {
    const picked = path.join(app.dir, `${HOSTILE}.png`);
    fs.writeFileSync(picked, PNG);
    await click('#btn-add-file');
    await click('#btn-add-files');
    await app.fileDialog('Select files to add');
    await app.choosePath(picked);
    await app.waitFor(async () => (await toastText()) === '1 file added', 'the picker import', 20000);

    const inbox = path.join(app.appDir, 'inbox');
    const files = { 'report.pdf': onePagePdf('CofferNook PDF preview'), 'page.html': HTML_FILE, 'drawing.svg': SVG_FILE, 'scan.png': PNG };
    const past = new Date(Date.now() - 60000);
    for (const [name, content] of Object.entries(files)) {
      fs.writeFileSync(path.join(inbox, name), content);
      fs.utimesSync(path.join(inbox, name), past, past);
    }
    await app.waitFor(async () => (await toastText()) === '4 files imported', 'the inbox pass', 25000);
    assert.deepEqual(fs.readdirSync(inbox), []);
    assert.equal((await titles()).length, 7);
    await shotBothLooks('5-list');
  });

  it('previews an image and a PDF, and runs nothing of HTML or SVG', async () => {
    await openCard('scan.png');
    await waitShown('modal-preview');
    await app.waitFor(() => app.script(() => document.querySelector('#preview-content img')?.naturalWidth === 160), 'the decoded image');
    await shotBothLooks('6-preview-image');
    await click('#btn-close-preview');
    await waitShown('modal-preview', false);

    await openCard('report.pdf');
    await waitShown('modal-preview');
    const pdf = await app.script(() => {
      const o = document.querySelector('#preview-content object');
      return o && { type: o.type, data: o.data.slice(0, 5), hidden: o.getAttribute('aria-hidden') };
    });
    // Out of the accessibility tree, which the export below walks with the viewer gone: the web
    // process crashed there every few times otherwise.
    assert.deepEqual(pdf, { type: 'application/pdf', data: 'blob:', hidden: 'true' });
    // What the PDF viewer draws inside the object is out of the page's sight, so this picture
    // (and only it: nothing is checked after the wait) gives the viewer a fixed time.
    await sleep(2500);
    await shotBothLooks('7-preview-pdf');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitShown('modal-preview', false);

    for (const name of ['page.html', 'drawing.svg']) {
      await openCard(name);
      await waitShown('modal-preview');
      // The dialog shows once its content is in place; once that content has loaded (an image
      // decoded), whatever it could run would have run.
      await app.waitFor(() => app.script(() => [...document.querySelectorAll('#preview-content img')].every((i) => i.complete)), `the preview of ${name} loaded`);
      assert.equal(await app.script(() => document.querySelectorAll('#preview-content object, #preview-content embed, #preview-content iframe').length), 0);
      if (name === 'page.html') await shotBothLooks('8-preview-file-info');
      await click('#btn-close-preview');
      await waitShown('modal-preview', false);
    }
    assert.equal(await app.script(() => window.__ran), null);
    assert.equal(await shown('screen-main'), true, 'still unlocked');
  });

  it('renames from the preview in a prompt drawn above it', async () => {
    await openCard('page.html');
    await waitShown('modal-preview');
    await click('#btn-rename-file');
    await waitShown('modal-prompt');
    const onTop = await app.script(() => {
      const field = document.getElementById('prompt-input');
      const r = field.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === field;
    });
    assert.equal(onTop, true, 'the prompt\'s field is the element at its own centre');
    await shotBothLooks('8b-rename-from-preview');
    // A real click into the field, then the new title typed over the selected old one.
    await click('#prompt-input');
    await app.script(() => document.getElementById('prompt-input').select());
    await type('Web page' + Key.ENTER);
    await app.waitFor(() => app.script(() => document.getElementById('preview-title').textContent === 'Web page'), 'the new title in the preview');
    await app.waitFor(async () => (await titles()).includes('Web page'), 'the renamed card');
    await click('#btn-close-preview');
    await waitShown('modal-preview', false);
  });

  it('exports an attachment and deletes a document after the confirmation', async () => {
    const target = path.join(app.dir, 'exported.png');
    await openCard('scan.png', '[data-action="download"]');
    await app.fileDialog('Export file');
    // The name field holds "scan.png" with its stem selected: a typed path keeps the extension.
    await app.waitFor(() => app.focusedText() === 'scan.png', 'the proposed name');
    await app.typeAndConfirm(path.join(app.dir, 'exported'), target);
    assert.equal(await acceptAlert(), 'File exported successfully!');
    assert.deepEqual(fs.readFileSync(target), PNG);

    await openCard('Shopping', '[data-action="remove"]');
    await waitShown('modal-confirm');
    assert.equal(await app.script(() => document.getElementById('confirm-message').textContent), 'Are you sure you want to delete "Shopping"?');
    await shotBothLooks('9-confirm-delete');
    await click('#btn-confirm-delete');
    await waitShown('modal-confirm', false);
    assert.ok(!(await titles()).includes('Shopping'));
  });

  it('switches auto-tagging and the theme in Settings, and reads the statistics', async () => {
    await click('#btn-menu');
    await click('#menu-settings');
    await waitShown('modal-settings');
    assert.equal(await app.script(() => document.getElementById('auto-tagging-toggle').checked), true);
    await click('.switch-row');
    await click('label.theme-option:nth-child(1)');
    assert.equal(await app.script(() => document.documentElement.getAttribute('data-theme')), 'light');
    await shotBothLooks('10-settings');
    await click('#btn-close-settings');
    await waitShown('modal-settings', false);
    const saved = await app.invoke('get_settings', {});
    assert.deepEqual(saved, { ok: true, value: { auto_tagging_enabled: false } });

    await click('#btn-stats');
    await waitShown('modal-stats');
    await app.waitFor(() => app.script(() => document.getElementById('stat-doc-count').textContent === '6'), 'the figures');
    assert.equal(await app.script(() => document.getElementById('stat-notes-count').textContent), '1');
    await shotBothLooks('11-statistics');
    await click('#btn-close-stats');
  });

  it('opens About, Terms, Privacy and How it works, and their links in the browser', async () => {
    await click('#btn-menu');
    await click('#menu-about');
    await waitShown('modal-about');
    await shotBothLooks('12-about');
    await click('#link-website');
    await app.waitFor(() => app.openedUrls().length === 1, 'the web site opened');
    await click('#link-terms');
    await waitShown('modal-terms');
    assert.equal(await shown('modal-about'), false);
    await shotBothLooks('13-terms');
    await click('#btn-close-terms');
    await click('#btn-menu');
    await click('#menu-about');
    await click('#link-privacy');
    await waitShown('modal-privacy');
    await shotBothLooks('14-privacy');
    await click('#btn-close-privacy');
    await app.script(() => document.getElementById('modal-how-it-works').classList.remove('hidden'));
    await click('#link-simplefin-cta');
    await app.waitFor(() => app.openedUrls().length === 2, 'the bank-data service opened');
    await shotBothLooks('15-how-it-works');
    await click('#btn-close-how-it-works');
    const urls = app.openedUrls();
    assert.ok(urls.every((u) => u.startsWith('https://')), urls.join());
  });

  it('locks, unlocks and finds the same list', async () => {
    const listed = await titles();
    await click('#btn-lock');
    await screen('screen-unlock');
    assert.equal(await app.script(() => document.querySelectorAll('.document-card').length), 0);
    await click('#unlock-pin input');
    await app.unlock(PIN);
    await app.waitFor(async () => (await titles()).length === listed.length, 'the list again');
    assert.deepEqual(await titles(), listed);
    assert.equal(await app.script(() => window.__ran), null);
  });
});
