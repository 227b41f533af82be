// The document vault's page figures in the real window, through the end-to-end harness:
//   COFFERNOOK_PAGE_BIN=... COFFERNOOK_WORLD_BIN=... native/tests/e2e/run --script ../../bench/vault_page.js
// (native/bench/vault_page_bench builds the binaries and runs this.)
//
// On vaults of 2,000 notes, and of 20,000 notes with 200 attachments (one a 100 MB PDF), all
// notes of about 2 KB, with an empty ledger and the vault shown:
//   - unlock to the full list shown: from the key-down of the fifth digit to the first frame
//     with every card laid out, minus the key derivation (verify_pin with a wrong PIN), against
//     list_documents alone through the bridge;
//   - one keystroke in the search field to the end of layout (every keystroke redraws the
//     whole list): a letter that keeps every card, one that hides them all, the Backspace that
//     shows them all again, and one that narrows a search to a fortieth of the notes;
//   - a tag added to the first card: from the key-down of its Enter (the save, then the full
//     reload that follows every change) to the first frame showing the card with its new tag,
//     against list_documents alone through the bridge, beside the same save alone;
// and on the larger vault:
//   - the preview of the PDF: the card's click to the <object>'s load event (and to the bytes
//     in place, to the start of the web view's PDF viewer and to the load event of the viewer's
//     own frame), and how much the web process
//     grew against the file's size (three runs at most);
//   - an inbox pass that finds nothing, through the bridge, against get_settings, and whether
//     it wrote vault.enc.
// The data folders are written once by the world writer and kept under build/bench-world
// (again whenever the writer is rebuilt). Medians of RUNS (default 5); screenshots of the full
// list go to SHOTS (default build/bench). It reports; it does not fail.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, prepareFolder, requireBinary } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));

const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const WORLD_BINARY = process.env.COFFERNOOK_WORLD_BIN;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PIN = '24680';
const PDF_BYTES = 100 * 1000 * 1000;
const ROOT = path.join(__dirname, '..', '..');
const LOAD_WAIT_S = 15;
const SHOTS = process.env.SHOTS || path.join(ROOT, 'build', 'bench');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;
const minMedian = (xs) => `${Math.min(...xs).toFixed(0)} / ${median(xs).toFixed(0)} ms`;
const load = () => os.loadavg()[0];
const type = (app, text) => app.driver.actions().sendKeys(text).perform();
// A look that comes before the page has loaded (a busy machine) sees nothing yet.
const shown = (app, id) => app.script((id) => !document.getElementById(id).classList.contains('hidden'), id)
    .catch((e) => {
      if (e.name === 'TimeoutError') return false;
      throw e;
    });

// The data folder of a vault, written once per build of the world writer and copied from the
// cache for each start.
function world(folder, notes, attachments) {
  const stamp = Math.round(fs.statSync(WORLD_BINARY).mtimeMs);
  const cached = path.join(ROOT, 'build', 'bench-world', `${notes}-${attachments}-${stamp}`);
  if (!fs.existsSync(path.join(cached, 'done'))) {
    fs.rmSync(cached, { recursive: true, force: true });
    fs.mkdirSync(cached, { recursive: true });
    execFileSync(WORLD_BINARY, [path.join(cached, 'data'), PIN, String(notes), '0', String(attachments),
      String(PDF_BYTES)], { stdio: 'inherit' });
    fs.writeFileSync(path.join(cached, 'done'), '');
  }
  fs.cpSync(path.join(cached, 'data'), path.join(folder.appDir, 'data'), { recursive: true });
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
      });
    }, { once: true });
  });
  await type(app, key);
  const b = await app.waitFor(() => app.script(() => (window.__searchBench.done === undefined ? null : window.__searchBench)),
      'the redrawn list', 60000);
  return { ms: b.done - b.key, cards: await settledCount(app) };
}

// The cards the search shows, counted once the list no longer says aria-busy: the page marks
// the cards out of view after the keystroke's frame.
async function settledCount(app) {
  const settled = await app.waitFor(() => app.script(() => (document.getElementById('document-list').hasAttribute('aria-busy') ?
    null : { cards: document.querySelectorAll('#document-list .document-card:not([hidden])').length })), 'the marked list', 60000);
  return settled.cards;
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

async function meanTime(app, command, args, count) {
  return app.asyncScript(async function (command, args, count, done) {
    const t = performance.now();
    for (let i = 0; i < count; i++) await window.nookHost.invoke(command, args);
    done((performance.now() - t) / count);
  }, command, args, count);
}

async function previewPdf(app, folder) {
  const size = await app.asyncScript((done) => {
    window.nookHost.invoke('list_documents').then((docs) => done(docs.find((d) => d.title === 'large.pdf').file_size));
  });
  await app.script(() => {
    const field = document.getElementById('search-input');
    field.value = 'large.pdf';
    field.dispatchEvent(new Event('input'));
  });
  await app.waitFor(() => app.script(() => document.querySelectorAll('.document-card:not([hidden])').length === 1), 'the PDF card', 120000);
  // WebKitGTK's PDF viewer never ends the loading of the <object>'s document (it stays in
  // readyState "loading" while shown), so that its load event never comes: besides it, the
  // bytes' arrival (the <object> in place), the viewer's start (its document at the blob's
  // address) and the load event of the viewer's own frame within that document are timed, and
  // the web process's size is sampled until both load events or LOAD_WAIT_S after the
  // viewer's start.
  const runs = [];
  for (let i = 0; i < Math.min(RUNS, 3); i++) {
    const before = webProcessRss(app);
    await app.script(() => {
      const b = (window.__pdfBench = {});
      const content = document.getElementById('preview-content');
      const observer = new MutationObserver(() => {
        const object = content.querySelector('object');
        if (!object) return;
        observer.disconnect();
        b.placed = performance.now();
        object.addEventListener('load', () => { b.loaded = performance.now(); }, { once: true });
        // The viewer's own frame inside the blob's document: its load event is the nearest
        // sign of the viewer in place that the page can see.
        const viewer = () => {
          const d = object.contentDocument;
          if (d && d.URL.startsWith('blob:') && b.viewer === undefined) b.viewer = performance.now();
          const frame = d && d.URL.startsWith('blob:') ? d.querySelector('iframe') : null;
          if (frame) frame.addEventListener('load', () => { b.frame = performance.now(); }, { once: true });
          else if (object.isConnected) setTimeout(viewer, 5);
        };
        viewer();
      });
      observer.observe(content, { childList: true });
      document.addEventListener('click', () => { b.click = performance.now(); }, { capture: true, once: true });
    });
    await app.driver.findElement({ css: '.document-card:not([hidden]) .title' }).click();
    let peak = 0;
    let b = await app.waitFor(async () => {
      peak = Math.max(peak, webProcessRss(app));
      return app.script(() => (window.__pdfBench.viewer === undefined && window.__pdfBench.loaded === undefined ?
        null : window.__pdfBench));
    }, 'the PDF viewer', 120000);
    const until = Date.now() + LOAD_WAIT_S * 1000;
    while ((b.loaded === undefined || b.frame === undefined) && Date.now() < until) {
      peak = Math.max(peak, webProcessRss(app));
      await new Promise((resolve) => setTimeout(resolve, 100));
      b = await app.script(() => window.__pdfBench);
    }
    runs.push({ placed: b.placed - b.click, viewer: b.viewer - b.click, loaded: b.loaded === undefined ? null : b.loaded - b.click,
      frame: b.frame === undefined ? null : b.frame - b.click,
      growth: peak - before });
    if (i === 0) await screenshot(app, 'vault-pdf-preview.png');
    await app.script(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await app.waitFor(() => app.script(() => document.getElementById('modal-preview').classList.contains('hidden')), 'the closed preview');
  }
  const loads = runs.map((r) => r.loaded).filter((t) => t !== null);
  const frames = runs.map((r) => r.frame).filter((t) => t !== null);
  return { size, runs, placed: median(runs.map((r) => r.placed)), viewer: median(runs.map((r) => r.viewer)),
    frame: frames.length ? median(frames) : null,
    loaded: loads.length ? median(loads) : null, growth: Math.max(...runs.map((r) => r.growth)) };
}

// Sets the search field as if typed and waits for the list it gives.
async function setSearch(app, text) {
  await app.script((text) => {
    const field = document.getElementById('search-input');
    field.value = text;
    field.dispatchEvent(new Event('input'));
  }, text);
  // Settled: the cards out of view marked and a few frames drawn since, so that no work of this
  // change is left for the next key.
  await settledCount(app);
  await app.asyncScript((done) => {
    let frames = 3;
    const next = () => (--frames === 0 ? done() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  });
}

async function keystrokes(app, notes) {
  await app.driver.findElement({ id: 'search-input' }).click();
  const runs = { keep: [], hide: [], show: [], narrow: [] };
  for (let i = 0; i < RUNS; i++) {
    await setSearch(app, '');
    runs.keep.push(await keystroke(app, 'n'));
    runs.hide.push(await keystroke(app, 'q'));
    runs.show.push(await keystroke(app, '\uE003'));
    await setSearch(app, 'note1');
    runs.narrow.push(await keystroke(app, '7'));
  }
  await setSearch(app, '');
  const line = (what, k) => `${minMedian(k.map((x) => x.ms))} ${what} (${k[0].cards} cards shown)`;
  console.log(`${notes} documents: search keystroke to the end of layout, min / median (goal <= 100 ms; load ` +
      `${load().toFixed(1)}): ` +
      [line('keeping every card', runs.keep), line('hiding them all', runs.hide),
        line('showing them all again', runs.show), line('narrowing a search', runs.narrow)].join(', '));
}

async function screenshot(app, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  fs.writeFileSync(file, Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  console.error(`screenshot ${file}`);
}

async function inboxPass(app, folder) {
  const vaultFile = path.join(folder.appDir, 'data', 'vault', 'vault.enc');
  const before = fs.statSync(vaultFile);
  // Each call takes about a millisecond, the web view's clock's own step: the mean of a run of
  // calls timed together, where a median of single calls reads 0 or 1 ms.
  const pass = await meanTime(app, 'process_inbox', {}, RUNS * 20);
  const base = await meanTime(app, 'get_settings', {}, RUNS * 20);
  const after = fs.statSync(vaultFile);
  const wrote = after.mtimeMs !== before.mtimeMs || after.ino !== before.ino || after.size !== before.size;
  console.log(`empty inbox pass through the bridge: ${pass.toFixed(2)} ms, ${(pass / base).toFixed(2)}x get_settings ` +
      `(${base.toFixed(2)} ms, each the mean of ${RUNS * 20} calls); vault.enc ${wrote ? 'WRITTEN' : 'not written'} ` +
      `(goal <= 5 ms of back-end time, no write)`);
}

// A change to one document as a person makes it: "Add Tag" on the first card, a new tag typed,
// then from the key-down of its Enter (the tag saved, then the full reload that follows every
// change) to the first frame that shows the card with its new chip and every card in the list.
async function tagChanges(app, total) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const loadAvg = load();
    const id = await app.script(() => document.querySelector('#document-list .document-card:not(.card-offscreen)').dataset.id);
    const card = `.document-card[data-id="${id}"]`;
    await app.driver.findElement({ css: `${card} .btn-action[data-action="tag"]` }).click();
    await app.waitFor(() => app.script((card) => document.activeElement === document.querySelector(`${card} .card-tag-input input`), card),
        'the tag field');
    const tag = `bench${i}x${Date.now() % 100000}`;
    await type(app, tag);
    await app.script((card, tag, total) => {
      const b = (window.__tagBench = {});
      document.addEventListener('keydown', (e) => { b.key ??= e.timeStamp; }, { capture: true, once: true });
      const list = document.getElementById('document-list');
      const frame = () => {
        const chips = document.querySelector(`${card} .card-tags`);
        const has = chips && [...chips.querySelectorAll('.tag')].some((chip) => chip.title === tag);
        if (b.key !== undefined && has && list.childElementCount === total) {
          b.shown = performance.now();
          return;
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, card, tag, total);
    await type(app, '\uE007');
    const b = await app.waitFor(() => app.script(() => (window.__tagBench.shown === undefined ? null : window.__tagBench)),
        'the new tag', 120000);
    const list = median(await invokeTimes(app, 'list_documents', {}, 3));
    // The save that the change made, alone: the document's own tags written back (the vault
    // saved whole each time, as after the tag).
    const tags = await app.asyncScript(function (id, done) {
      import('/vault/state.js').then(({ findDocument }) => done(findDocument(id).tags));
    }, id);
    const save = median(await invokeTimes(app, 'update_document_tags', { id, tags }, 3));
    runs.push({ ms: b.shown - b.key, list, save, loadAvg });
  }
  const times = runs.map((r) => r.ms);
  const ratios = runs.map((r) => r.ms / r.list);
  // The save waits on the disk's sync, which on a shared machine now and then takes seconds:
  // the same save measured right after each change tells such a run from the page's own time.
  console.log(`${total} documents: a tag added to a card, Enter to the card shown with it: ${minMedian(times)} vs ` +
      `list_documents through the bridge ${minMedian(runs.map((r) => r.list))}: ${Math.min(...ratios).toFixed(1)} / ` +
      `${median(ratios).toFixed(1)}x (runs ${runs.map((r) => r.ms.toFixed(0)).join(', ')} ms, the same save alone ` +
      `right after each ${runs.map((r) => r.save.toFixed(0)).join(', ')} ms; load ` +
      `${runs.map((r) => r.loadAvg.toFixed(1)).join(', ')})`);
}

async function measure(notes, attachments) {
  const total = notes + attachments;
  const folder = prepareFolder(PAGE_BINARY);
  world(folder, notes, attachments);
  const app = await startApp({ folder, waitForPage: false });
  try {
    await app.waitFor(() => shown(app, 'screen-unlock'), 'the unlock screen', 60000);
    await app.driver.findElement({ css: '#unlock-pin input' }).click();
    await type(app, PIN);
    await app.waitFor(() => shown(app, 'screen-main'), 'the main screen', 120000);
    await app.driver.findElement({ css: '.mode-toggle-btn[data-mode="vault"]' }).click();
    await app.waitFor(() => app.script((n) => document.getElementById('document-list').childElementCount === n, total),
        'the list', 120000);
    // Each run: the unlock, then its baseline (list_documents through the bridge) and the key
    // derivation it leaves out (verify_pin with a wrong PIN), with the load before it.
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      const loadAvg = load();
      const shownAt = await unlockToList(app, total);
      const derive = median(await invokeTimes(app, 'verify_pin', { pin: '00000' }, 3));
      await app.invoke('verify_pin', { pin: PIN });
      const list = median(await invokeTimes(app, 'list_documents', {}, 3));
      runs.push({ unlock: shownAt - derive, derive, list, loadAvg });
    }
    const unlocks = runs.map((r) => r.unlock);
    const lists = runs.map((r) => r.list);
    const ratios = runs.map((r) => r.unlock / r.list);
    console.log(`${total} documents: unlock to the full list shown, less the key derivation: ${minMedian(unlocks)} vs ` +
        `list_documents through the bridge ${minMedian(lists)}: ${Math.min(...ratios).toFixed(1)} / ` +
        `${median(ratios).toFixed(1)}x (goal <= 5x; runs ${unlocks.map((t) => t.toFixed(0)).join(', ')} ms, the key ` +
        `derivation ${runs.map((r) => r.derive.toFixed(0)).join(', ')} ms; load ` +
        `${runs.map((r) => r.loadAvg.toFixed(1)).join(', ')})`);
    await screenshot(app, `vault-list-${total}.png`);
    // Far down the list: the rows drawn there must fill the view as at the top.
    await app.script(() => window.scrollTo(0, document.documentElement.scrollHeight * 0.6));
    await setSearch(app, '');
    await screenshot(app, `vault-list-${total}-scrolled.png`);
    await app.script(() => window.scrollTo(0, 0));
    await keystrokes(app, total);
    await tagChanges(app, total);
    if (attachments > 0) {
      await inboxPass(app, folder);
      const pdf = await previewPdf(app, folder);
      const load = pdf.loaded === null ? `no load event within ${LOAD_WAIT_S} s of the viewer's start` : `load event ${ms(pdf.loaded)}`;
      console.log(`preview of a ${(pdf.size / 1e6).toFixed(0)} MB PDF: click to the ${load} (goal <= 2000 ms); ` +
          `to the bytes in place ${ms(pdf.placed)}, to the viewer's start ${ms(pdf.viewer)} (runs ` +
          `${pdf.runs.map((r) => r.viewer.toFixed(0)).join(', ')} ms), to the load event of the viewer's own frame ` +
          `${pdf.frame === null ? 'never' : ms(pdf.frame)}; web process growth ${(pdf.growth / 1e6).toFixed(0)} MB, ` +
          `${(pdf.growth / pdf.size).toFixed(2)}x the file (goal <= 4x; the largest of the runs, ` +
          `${pdf.runs.map((r) => (r.growth / 1e6).toFixed(0)).join(', ')} MB)`);
    }
  } finally {
    await app.close();
    fs.rmSync(folder.dir, { recursive: true, force: true });
  }
}

async function main() {
  requireBinary(PAGE_BINARY, 'COFFERNOOK_PAGE_BIN');
  requireBinary(WORLD_BINARY, 'COFFERNOOK_WORLD_BIN');
  const sizes = (process.env.BENCH_SIZES || '2000:0,20000:200').split(',').map((x) => x.split(':').map(Number));
  for (const [notes, attachments] of sizes) await measure(notes, attachments);
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
