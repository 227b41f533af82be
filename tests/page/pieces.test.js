// Large answers through the shipped bridge script: the shell sends an answer above its piece
// size, and every bytes answer, as a ticket whose pieces the bridge asks for all at once and
// joins; the ledger's transaction list in columns, asked for piece by piece until its end. Here the fake back end cuts them very small, so that characters of every width, items
// and Base64 groups fall on the cuts.
'use strict';

const assert = require('node:assert/strict');
const { after, before, it } = require('node:test');
const h = require('./harness');
const { financeOf, ledgerAccount, ledgerRow } = require('./fake-finance');

// Titles of one-, two-, three- and four-byte characters, a quote and a backslash.
const TITLES = ['plain', 'été', '€ and ∑', '😀 smile', 'a "quoted" \\ title', 'x'.repeat(300)];
const BYTES = Array.from({ length: 1000 }, (_, i) => (i * 37) % 256);

let server;
let app;
let page;
let backend;

before(async () => {
  server = await h.startServer();
  backend = new h.FakeBackend();
  backend.seedDocuments([
    ...TITLES.map((title) => ({ title, content: title })),
    { title: 'bytes', file: 'bytes.bin', mime: 'application/octet-stream', bytes: BYTES },
  ]);
  app = await h.startApp(server, { backend });
  page = app.page;
  await h.setUpPin(page, '24680');
});

after(async () => {
  await app?.close();
  await server?.close();
});

const invoke = (command, args) => page.evaluate(([c, a]) => window.nookHost.invoke(c, a).then(
    async (value) => ({ value: value instanceof Blob ? [...new Uint8Array(await value.arrayBuffer())] : value }),
    (error) => ({ error })), [command, args]);

it('joins an array, any other value and bytes from many small pieces, in order', async () => {
  for (const size of [7, 64, 1 << 20]) {
    backend.pieceBytes = size;
    const listed = await invoke('list_documents', {});
    assert.deepEqual(listed.value.map((d) => d.title).sort(), [...TITLES, 'bytes'].sort(), `pieces of ${size}`);
    const note = listed.value.find((d) => d.title === '😀 smile');
    const opened = await invoke('get_document', { id: note.id });
    assert.equal(opened.value.title, '😀 smile', `pieces of ${size}`);
    const file = listed.value.find((d) => d.title === 'bytes');
    assert.deepEqual((await invoke('get_attachment_data', { id: file.id })).value, BYTES, `pieces of ${size}`);
  }
});

it('rejects with the shell\'s text when a piece is gone, and stays usable', async () => {
  backend.pieceBytes = 16;
  const listed = await invoke('list_documents', {});
  const file = listed.value.find((d) => d.title === 'bytes');
  const give = backend.givePiece.bind(backend);
  backend.givePiece = () => { throw new Error('The answer is no longer available'); };
  try {
    const failed = await invoke('get_attachment_data', { id: file.id });
    assert.equal(failed.error, 'The answer is no longer available');
  } finally {
    backend.givePiece = give;
  }
  assert.deepEqual((await invoke('get_attachment_data', { id: file.id })).value, BYTES);
});

// Random text of up to `n` characters: quotes, backslashes, control characters (NUL among
// them) and characters of every Unicode plane.
function randomText(next, n) {
  let out = '';
  for (let i = next() % (n + 1); i > 0; i--) {
    const kind = next() % 6;
    if (kind === 0) {
      out += '"\\\0\x1f\x7f,/ a'[next() % 10];
    } else if (kind === 1) {
      out += String.fromCharCode(0x20 + next() % 0x5f);
    } else {
      let c = (next() % 17) * 0x10000 + next() % 0x10000;
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
      out += String.fromCodePoint(c);
    }
  }
  return out;
}

it('reads the ledger\'s list sent in columns while it is written back to the records of the command, in order, and rejects with the failure of its writing', async () => {
  let seed = 25;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const f = financeOf(backend);
  f.accounts = [ledgerAccount({ id: 'A', name: 'Main' })];
  f.rows = Array.from({ length: 300 }, (_, i) => ledgerRow({ id: `t${i}-${randomText(next, 3)}`, account_id: 'A',
    posted: 1700000000 + i, amount: `-${next() % 1000}.25`,
    description: i < TITLES.length ? TITLES[i] : randomText(next, 40),
    transacted_at: i % 3 ? null : 2 ** 53 + i, pending: i % 2 === 0,
    category: i % 2 ? null : randomText(next, 10), notes: i % 5 ? null : randomText(next, 20),
    tags: [[], ['a"b', '\\'], [randomText(next, 6), '', 'x']][i % 3],
    created_at: -i, reviewed: i % 4 === 1, excluded_from_reports: i % 7 === 0 }));
  const answer = (await backend.handle('invoke', 'get_finance_transactions', { filters: {} })).value;
  const whole = JSON.parse(JSON.stringify(answer));
  assert.equal(whole.length, 300);
  for (const size of [64, 2000, 20000, 1 << 30]) {
    backend.pieceBytes = size;
    const streamed = await invoke('get_finance_transactions', { filters: {} });
    // The same records with their keys in the same order.
    assert.equal(JSON.stringify(streamed.value), JSON.stringify(whole), `pieces of ${size}`);
  }
  backend.pieceBytes = 2000;
  backend.streamFailure = { at: 3, text: 'Database error: disk I/O error' };
  try {
    assert.equal((await invoke('get_finance_transactions', { filters: {} })).error, 'Database error: disk I/O error');
  } finally {
    backend.streamFailure = null;
  }
  assert.equal(JSON.stringify((await invoke('get_finance_transactions', { filters: {} })).value), JSON.stringify(whole));
  // A piece that cannot be read, rebuilt while later pieces are still on their way: the whole
  // answer rejects with the reading's failure, and nothing is left rejected unhandled.
  const give = backend.givePiece.bind(backend);
  backend.givePiece = (id, index) => (index === 2 ? '[3, [1, 2' : give(id, index));
  try {
    const failed = await page.evaluate(() => new Promise((resolve) => {
      const unhandled = [];
      const note = (e) => unhandled.push(String(e.reason));
      window.addEventListener('unhandledrejection', note);
      window.nookHost.invoke('get_finance_transactions', { filters: {} }).then(
          () => resolve({ error: null }),
          (error) => setTimeout(() => {
            window.removeEventListener('unhandledrejection', note);
            resolve({ error, unhandled });
          }, 200));
    }));
    assert.match(String(failed.error), /^The answer could not be read: /);
    assert.deepEqual(failed.unhandled, []);
  } finally {
    backend.givePiece = give;
  }
  f.rows = [];
  assert.deepEqual((await invoke('get_finance_transactions', { filters: {} })).value, []);
});

// A piece whose records take long to map is mapped over several tasks, so that the page's
// frames are not held back for the whole piece: a microtask queued at the first record has run
// before the last one is mapped.
it('maps the records of one large piece in columns over several tasks, in order', async () => {
  const f = financeOf(backend);
  f.accounts = [ledgerAccount({ id: 'A', name: 'Main' })];
  f.rows = Array.from({ length: 300 }, (_, i) => ledgerRow({ id: `t${i}`, account_id: 'A', posted: 1700000000 - i,
    amount: '-1.00', description: `SHOP ${i}` }));
  const pieceBytes = backend.pieceBytes;
  backend.pieceBytes = 1 << 30;
  try {
    const got = await page.evaluate(async () => {
      let turned = false;
      const later = [];
      const value = await window.nookHost.invoke('get_finance_transactions', { filters: {} }, (row) => {
        if (later.length === 0) queueMicrotask(() => { turned = true; });
        const until = performance.now() + 0.1;
        while (performance.now() < until) { /* a slow mapping */ }
        later.push(turned);
        return row.id;
      });
      return { value, later: later.filter(Boolean).length, mapped: later.length };
    });
    assert.deepEqual(got.value, f.rows.map((r) => r.id));
    assert.equal(got.mapped, 300);
    assert.ok(got.later > 0, 'every record was mapped in the task of the first');
  } finally {
    backend.pieceBytes = pieceBytes;
    f.rows = [];
  }
});

// With a mapping of its items, an array answer resolves with what the mapping gives for each
// item, in order and without the items it leaves out, however the answer travels (whole, in
// pieces of items, or the ledger's list in columns); a failure of the mapping rejects with the
// page's own error; an answer that is no array comes as it is.
it('maps an array answer\'s items as they arrive, leaves out what the mapping leaves out, and rejects with the mapping\'s own error', async () => {
  const f = financeOf(backend);
  f.accounts = [ledgerAccount({ id: 'A', name: 'Main' })];
  f.rows = Array.from({ length: 500 }, (_, i) => ledgerRow({ id: `t${i}`, account_id: 'A', posted: 1700000000 - i,
    amount: `-${i}.50`, description: i < TITLES.length ? TITLES[i] : `SHOP ${i % 17}`, tags: i % 4 ? [] : ['x', 'y'] }));
  const mappedBy = (command, args, how) => page.evaluate(([c, a, kind]) => {
    const maps = {
      // every third item left out, the rest reduced to their id and a count of tags
      ledger: (row) => (Number(row.id.slice(1)) % 3 === 0 ? undefined : `${row.id}:${row.tags.length}`),
      titles: (document) => (document.title === 'bytes' ? undefined : document.title),
      failing: (row) => {
        if (row.id === 't321') throw new RangeError('row t321 is out of range');
        return row.id;
      },
    };
    return window.nookHost.invoke(c, a, maps[kind]).then((value) => ({ value }),
        (error) => ({ error: error instanceof RangeError ? `RangeError: ${error.message}` : `other: ${String(error)}` }));
  }, [command, args, how]);
  const wantRows = f.rows.filter((_, i) => i % 3 !== 0).map((r) => `${r.id}:${r.tags.length}`);
  const wantTitles = (await invoke('list_documents', {})).value.map((d) => d.title).filter((t) => t !== 'bytes');
  for (const size of [64, 2000, 1 << 30]) {
    backend.pieceBytes = size;
    assert.deepEqual((await mappedBy('get_finance_transactions', { filters: {} }, 'ledger')).value, wantRows, `pieces of ${size}`);
    assert.deepEqual((await mappedBy('list_documents', {}, 'titles')).value, wantTitles, `pieces of ${size}`);
    assert.deepEqual(await mappedBy('get_finance_transactions', { filters: {} }, 'failing'),
      { error: 'RangeError: row t321 is out of range' }, `pieces of ${size}`);
    const note = (await invoke('list_documents', {})).value.find((d) => d.title === '😀 smile');
    assert.equal((await mappedBy('get_document', { id: note.id }, 'titles')).value.title, '😀 smile', `pieces of ${size}`);
  }
  f.rows = [];
});
