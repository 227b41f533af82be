// The document vault's page figures in the real window, through the end-to-end harness:
//   COFFERNOOK_PAGE_BIN=... COFFERNOOK_WORLD_BIN=... native/tests/e2e/run --script ../../bench/vault_page.js
// (native/bench/vault_page_bench builds the binaries and runs this.)
//
// On vaults of 2,000 and 20,000 notes of about 2 KB (an empty ledger), with the vault shown:
//   - unlock to the full list shown: from the key-down of the fifth digit to the first frame
//     with every card laid out, minus the key derivation (verify_pin with a wrong PIN), against
//     list_documents alone through the bridge;
//   - one keystroke in the search field to the end of layout (every keystroke redraws the
//     whole list), for a letter that keeps every card and for one that keeps none;
// and on the larger vault, with a 100 MB PDF added:
//   - the preview: the card's click to the <object>'s load event, and how much the web
//     process grew against the file's size.
// Medians of RUNS (default 5). It reports; it does not fail.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, prepareFolder, requireBinary } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));

const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const WORLD_BINARY = process.env.COFFERNOOK_WORLD_BIN;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PIN = '24680';
const PDF_BYTES = 100 * 1000 * 1000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;
const type = (app, text) => app.driver.actions().sendKeys(text).perform();
// A look that comes before the page has loaded (a busy machine) sees nothing yet.
const shown = (app, id) => app.script((id) => !document.getElementById(id).classList.contains('hidden'), id)
    .catch((e) => {
      if (e.name === 'TimeoutError') return false;
      throw e;
    });

// A valid one-page PDF padded to about `size` bytes by an object no page refers to.
function bigPdf(file, size) {
  const head = '%PDF-1.4\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    '<< /Length 44 >>\nstream\nBT /F1 18 Tf 20 70 Td (A large PDF) Tj ET\nendstream',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const fd = fs.openSync(file, 'w');
  let at = 0;
  const write = (text) => {
    const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text, 'latin1');
    fs.writeSync(fd, bytes);
    at += bytes.length;
  };
  write(head);
  const offsets = objects.map((body, i) => {
    const start = at;
    write(`${i + 1} 0 obj\n${body}\nendobj\n`);
    return start;
  });
  const padStart = at;
  const chunk = Buffer.alloc(1 << 20, 0x41);
  const padLength = size - 400;
  write(`6 0 obj\n<< /Length ${padLength} >>\nstream\n`);
  for (let left = padLength; left > 0; left -= chunk.length) write(chunk.subarray(0, Math.min(left, chunk.length)));
  write('\nendstream\nendobj\n');
  offsets.push(padStart);
  const xref = at;
  write(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`);
  for (const o of offsets) write(`${String(o).padStart(10, '0')} 00000 n \n`);
  write(`trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  fs.closeSync(fd);
}

function webProcessRss(app) {
  let total = 0;
  for (const pid of app.processes()) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      total += Number(/^VmRSS:\s*(\d+)/m.exec(status)[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

async function unlockToList(app, count) {
  await app.driver.findElement({ id: 'btn-lock' }).click();
  await app.waitFor(() => app.script(() => document.activeElement === document.querySelector('#unlock-pin input')), 'the unlock row');
  await type(app, PIN.slice(0, 4));
  await app.script((count) => {
    const b = (window.__vaultBench = {});
    document.addEventListener('keydown', (e) => { b.key ??= e.timeStamp; }, { capture: true, once: true });
    const list = document.getElementById('document-list');
    const main = document.getElementById('screen-main');
    const check = () => {
      if (main.classList.contains('hidden') || list.childElementCount !== count) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        void list.offsetHeight;
        b.shown = performance.now();
      });
    };
    const observer = new MutationObserver(check);
    observer.observe(main, { attributes: true, attributeFilter: ['class'] });
    observer.observe(list, { childList: true });
  }, count);
  await type(app, PIN.slice(4));
  const b = await app.waitFor(() => app.script(() => (window.__vaultBench.shown === undefined ? null : window.__vaultBench)),
      'the full list', 120000);
  return b.shown - b.key;
}

// One key into the focused search field: from its key-down to the end of the layout of the
// frame that shows the redrawn list.
async function keystroke(app, key) {
  await app.script(() => {
    const b = (window.__searchBench = {});
    document.addEventListener('keydown', (e) => { b.key = e.timeStamp; }, { capture: true, once: true });
    document.getElementById('search-input').addEventListener('input', () => {
      requestAnimationFrame(() => {
        void document.getElementById('document-list').offsetHeight;
        b.done = performance.now();
        b.cards = document.querySelectorAll('#document-list .document-card:not([hidden])').length;
      });
    }, { once: true });
  });
  await type(app, key);
  const b = await app.waitFor(() => app.script(() => (window.__searchBench.done === undefined ? null : window.__searchBench)),
      'the redrawn list', 60000);
  return { ms: b.done - b.key, cards: b.cards };
}

async function invokeTimes(app, command, args, count) {
  return app.asyncScript(async function (command, args, count, done) {
    const out = [];
    for (let i = 0; i < count; i++) {
      const t = performance.now();
      await window.nookHost.invoke(command, args);
      out.push(performance.now() - t);
    }
    done(out);
  }, command, args, count);
}

async function previewPdf(app, folder) {
  // Through the inbox, whose pass reloads the list.
  const file = path.join(folder.appDir, 'inbox', 'large.pdf');
  bigPdf(file, PDF_BYTES);
  const size = fs.statSync(file).size;
  const past = new Date(Date.now() - 60000);
  fs.utimesSync(file, past, past);
  await app.script(() => {
    const field = document.getElementById('search-input');
    field.value = 'large';
    field.dispatchEvent(new Event('input'));
  });
  await app.waitFor(() => app.script(() => document.querySelectorAll('.document-card:not([hidden])').length === 1), 'the PDF card', 120000);
  const times = [];
  const growth = [];
  for (let i = 0; i < RUNS; i++) {
    const before = webProcessRss(app);
    await app.script(() => {
      const b = (window.__pdfBench = {});
      const content = document.getElementById('preview-content');
      const observer = new MutationObserver(() => {
        const object = content.querySelector('object');
        if (!object) return;
        observer.disconnect();
        object.addEventListener('load', () => { b.loaded = performance.now(); }, { once: true });
      });
      observer.observe(content, { childList: true });
      document.addEventListener('click', () => { b.click = performance.now(); }, { capture: true, once: true });
    });
    await app.driver.findElement({ css: '.document-card:not([hidden]) .title' }).click();
    const b = await app.waitFor(() => app.script(() => (window.__pdfBench.loaded === undefined ? null : window.__pdfBench)),
        'the PDF load event', 60000);
    times.push(b.loaded - b.click);
    growth.push(webProcessRss(app) - before);
    await app.script(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await app.waitFor(() => app.script(() => document.getElementById('modal-preview').classList.contains('hidden')), 'the closed preview');
  }
  return { size, ms: median(times), times, growth: Math.max(...growth) };
}

async function measure(notes, withPdf) {
  const folder = prepareFolder(PAGE_BINARY);
  execFileSync(WORLD_BINARY, [path.join(folder.appDir, 'data'), PIN, String(notes), '0'], { stdio: 'inherit' });
  const app = await startApp({ folder, waitForPage: false });
  try {
    await app.waitFor(() => shown(app, 'screen-unlock'), 'the unlock screen', 60000);
    await app.driver.findElement({ css: '#unlock-pin input' }).click();
    await type(app, PIN);
    await app.waitFor(() => shown(app, 'screen-main'), 'the main screen', 120000);
    await app.driver.findElement({ css: '.mode-toggle-btn[data-mode="vault"]' }).click();
    await app.waitFor(() => app.script((n) => document.getElementById('document-list').childElementCount === n, notes),
        'the list', 120000);
    const unlocks = [];
    for (let i = 0; i < RUNS; i++) unlocks.push(await unlockToList(app, notes));
    const derive = median(await invokeTimes(app, 'verify_pin', { pin: '00000' }, RUNS));
    await app.invoke('verify_pin', { pin: PIN });
    const list = median(await invokeTimes(app, 'list_documents', {}, RUNS));
    await app.driver.findElement({ id: 'search-input' }).click();
    const all = [];
    const none = [];
    for (let i = 0; i < RUNS; i++) {
      all.push(await keystroke(app, 'n'));
      none.push(await keystroke(app, 'q'));
      await keystroke(app, '\uE003');
      await keystroke(app, '\uE003');
    }
    const unlock = median(unlocks) - derive;
    console.log(`${notes} notes: unlock to the full list shown ${ms(unlock)} (without the key derivation of ` +
        `${ms(derive)}), ${(unlock / list).toFixed(1)}x list_documents through the bridge (${ms(list)})`);
    console.log(`${notes} notes: search keystroke to the end of layout ${ms(median(all.map((k) => k.ms)))} ` +
        `with ${all[0].cards} cards shown, ${ms(median(none.map((k) => k.ms)))} with ${none[0].cards} (goal <= 100 ms)`);
    if (withPdf) {
      const pdf = await previewPdf(app, folder);
      console.log(`preview of a ${(pdf.size / 1e6).toFixed(0)} MB PDF: click to the load event ${ms(pdf.ms)} ` +
          `(goal <= 2000 ms; runs ${pdf.times.map((t) => t.toFixed(0)).join(', ')} ms), web process growth ` +
          `${(pdf.growth / 1e6).toFixed(0)} MB, ${(pdf.growth / pdf.size).toFixed(2)}x the file (goal <= 4x)`);
    }
  } finally {
    await app.close();
    fs.rmSync(folder.dir, { recursive: true, force: true });
  }
}

async function main() {
  requireBinary(PAGE_BINARY, 'COFFERNOOK_PAGE_BIN');
  requireBinary(WORLD_BINARY, 'COFFERNOOK_WORLD_BIN');
  await measure(2000, false);
  await measure(20000, true);
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
