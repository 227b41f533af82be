// The vault's page rules without a browser: what a search shows and in which order, tag
// suggestions and the stored form of an added tag, the texts of imports and inbox passes, and
// the statistics' usage bar.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import {
  cardMeta, cardWindow, emptyStateText, filesAddedText, inboxMessage, isSearching, keysMatcher, rowBoundView, sameCard,
  searchKeys, searchMatcher, tagSuggestions, visibleDocuments, withTag,
} from '../../../src/vault/logic.js';
import { driveUsage } from '../../../src/settings/usage.js';

const doc = (title, tags, created_at) => ({ title, tags, created_at });

describe('visibleDocuments', () => {
  const docs = [
    doc('Tax Return', ['finance'], '2025-01-01T10:00:00+00:00'),
    doc('Holiday', ['Travel', 'tax-free'], '2025-01-02T10:00:00.5+00:00'),
    doc('Receipt', [], '2025-01-02T10:00:00.500000000+00:00'),
    doc('Zeta', ['x'], '2025-01-02T10:00:00.500123+00:00'),
  ];
  it('matches title or tag by the untrimmed lower-cased text; spaces alone are no search', () => {
    const table = [
      ['', ['Holiday', 'Receipt', 'Zeta', 'Tax Return']],
      ['   ', ['Holiday', 'Receipt', 'Zeta', 'Tax Return']],
      ['TAX', ['Holiday', 'Tax Return']],
      [' tax', []],
      ['travel', ['Holiday']],
      ['return ', []],
      ['x', ['Holiday', 'Zeta', 'Tax Return']],
    ];
    for (const [query, titles] of table) {
      assert.deepEqual(visibleDocuments(docs, query).map((d) => d.title), titles, JSON.stringify(query));
      // The list compares keys lowered once per reload; they must give the same answer.
      const keys = keysMatcher(query);
      assert.deepEqual(docs.map((d) => keys(searchKeys(d))), docs.map(searchMatcher(query)), JSON.stringify(query));
    }
  });
  it('keeps a query from matching across the title and a tag, or across two tags', () => {
    const d = doc('Ab', ['cd', 'ef'], '2025-01-01T00:00:00Z');
    for (const query of ['bc', 'b c', 'de', 'abcd', 'b\nc', 'd\ne']) assert.equal(keysMatcher(query)(searchKeys(d)), false, JSON.stringify(query));
  });
  it('finds with the lowered keys what it finds in the documents, line breaks in either included', () => {
    const docs = [
      doc('Two\nLines', ['x\ny', 'Tag'], '2025-01-01T00:00:00Z'),
      doc('İstanbul trip', ['ÉTÉ'], '2025-01-01T00:00:00Z'),
      doc('', [], '2025-01-01T00:00:00Z'),
    ];
    for (const query of ['two\nlines', 'o\nl', 'lines\nx', 'x\ny', 'y\ntag', '\n', 'i̇stanbul', 'été', 'tag', 'p\né']) {
      const keys = keysMatcher(query);
      assert.deepEqual(docs.map((d) => keys(searchKeys(d))), docs.map(searchMatcher(query)), JSON.stringify(query));
    }
  });
  it('orders by the parsed instant, newest first, keeping the vault order within one millisecond', () => {
    // 0.5, 0.500000000 and 0.500123 s are one millisecond; text order would differ.
    assert.deepEqual(visibleDocuments(docs, '').slice(0, 3).map((d) => d.title), ['Holiday', 'Receipt', 'Zeta']);
    assert.deepEqual(docs.map((d) => d.title), ['Tax Return', 'Holiday', 'Receipt', 'Zeta'], 'the input is left alone');
  });
  it('says "No matching documents" for any text in the field, spaces included', () => {
    assert.deepEqual(['', ' ', 'a'].map(emptyStateText), ['No documents yet', 'No matching documents', 'No matching documents']);
    assert.deepEqual(['', ' \t', ' a '].map(isSearching), [false, false, true]);
  });
});

describe('cardWindow', () => {
  const grid = { count: 100, columns: 4, rowHeight: 100, viewHeight: 300, marginRows: 1 };
  it('draws the rows in view and a margin, the last rows when the view lies past the end', () => {
    const table = [
      // the list's top 500 px down the view: from the first row
      [{ viewTop: -500 }, { start: 0, end: 20, before: 0, after: 2000 }],
      [{ viewTop: 1000 }, { start: 36, end: 56, before: 900, after: 1100 }],
      [{ viewTop: 1050 }, { start: 36, end: 56, before: 900, after: 1100 }],
      [{ viewTop: 5000 }, { start: 80, end: 100, before: 2000, after: 0 }],
      [{ count: 10 }, { start: 0, end: 10, before: 0, after: 0 }],
      [{ count: 0 }, { start: 0, end: 0, before: 0, after: 0 }],
      [{ count: 7, columns: 1, viewTop: 250 }, { start: 1, end: 6, before: 100, after: 100 }],
    ];
    for (const [given, want] of table) {
      assert.deepEqual(cardWindow({ ...grid, viewTop: 0, ...given }), want, JSON.stringify(given));
    }
  });
  it('with the view bound to its rows and no margin, draws the rows the view meets', () => {
    // The view's top and height against the list's top, and the rows [first, end) drawn.
    const table = [
      [{ viewTop: 0, viewHeight: 300 }, [0, 3]],
      [{ viewTop: 1050, viewHeight: 300 }, [10, 14]],  // cuts rows 10 and 13
      [{ viewTop: -170, viewHeight: 300 }, [0, 2]],  // the list starts in the view
      [{ viewTop: -500, viewHeight: 300 }, [0, 1]],  // below the view: its first row
      [{ viewTop: 2300, viewHeight: 300 }, [21, 25]],  // reaches past the end: the last rows
      [{ viewTop: 9000, viewHeight: 300 }, [21, 25]],
      [{ count: 10, viewTop: 0, viewHeight: 300 }, [0, 3]],
      [{ rowHeight: 237.5, viewTop: 3 * 237.5, viewHeight: 2 * 237.5 }, [3, 5]],  // on the bounds
      [{ rowHeight: 236.7, viewTop: 1000, viewHeight: 1034 }, [4, 9]],
    ];
    for (const [given, [first, end]] of table) {
      const view = { ...grid, ...given };
      const w = cardWindow({ ...view, ...rowBoundView(view), marginRows: 0 });
      assert.deepEqual([w.start, w.end], [first * grid.columns, Math.min(view.count, end * grid.columns)], JSON.stringify(given));
      const rows = Math.ceil(view.count / grid.columns);
      assert.equal(w.before + Math.ceil((w.end - w.start) / grid.columns) * view.rowHeight + w.after, rows * view.rowHeight);
    }
  });
  it('stands in for exactly the rows it leaves out', () => {
    for (const count of [1, 5, 99, 1000]) {
      for (const viewTop of [-2000, 0, 333, 4000, 1e6]) {
        const w = cardWindow({ ...grid, count, viewTop });
        const rows = Math.ceil(count / grid.columns);
        const drawnRows = Math.ceil((w.end - w.start) / grid.columns);
        assert.equal(w.start % grid.columns, 0);
        assert.equal(w.before + drawnRows * grid.rowHeight + w.after, rows * grid.rowHeight, `${count} ${viewTop}`);
        assert.ok(w.end > w.start, 'never an empty window over cards');
      }
    }
  });
});

describe('tags', () => {
  it('suggests up to five of all tags by any-case containment, leaving out exact ones the document has', () => {
    const all = ['Work', 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'work'];
    assert.deepEqual(tagSuggestions(all, 'A', []), ['a1', 'a2', 'a3', 'a4', 'a5']);
    assert.deepEqual(tagSuggestions(all, 'WOR', ['Work']), ['work']);
    assert.deepEqual(tagSuggestions(all, 'zz', []), []);
  });
  it('adds a tag trimmed and lower-cased, and nothing when empty or already there exactly', () => {
    const table = [
      [['Work'], ' Tax ', ['Work', 'tax']],
      [['Work'], 'work', ['Work', 'work']],
      [['tax'], 'TAX', null],
      [[], '   ', null],
      [[], 'a,b', ['a,b']],
    ];
    for (const [tags, typed, want] of table) assert.deepEqual(withTag(tags, typed), want, typed);
  });
});

describe('texts', () => {
  it('counts added files', () => {
    assert.deepEqual([0, 1, 2].map(filesAddedText), ['0 files added', '1 file added', '2 files added']);
  });
  it('shows a file card\'s name and size and a note card\'s date', () => {
    const size = (n) => `${n} B`;
    assert.equal(cardMeta({ document_type: 'file_attachment', original_filename: '<b>.pdf', file_size: 3 }, size), '<b>.pdf \u2022 3 B');
    const note = { document_type: 'text_note', updated_at: '2025-03-04T10:00:00.123456+00:00' };
    assert.equal(cardMeta(note, size), new Date('2025-03-04T10:00:00.123Z').toLocaleDateString());
  });
  it('dates the notes of one drawing by their local day, as the formatter does, in any zone', () => {
    // Each zone in a process of its own: the formatter takes the zone of its first use. The
    // instants are a note changed every 37 minutes over two years, then the same in a random
    // order (each day's first and later notes come in every order), then an invalid one.
    const script = `
      const { localDate, localDateByDay } = await import(${JSON.stringify(new URL('../../../src/vault/logic.js', import.meta.url).href)});
      const dateOf = localDateByDay();
      const start = Date.parse('2024-01-01T00:00:00Z');
      const instants = [];
      for (let t = start; t < start + 2 * 366 * 86400000; t += 37 * 60000) instants.push(new Date(t).toISOString());
      let seed = 7;
      const shuffled = [...instants].sort(() => ((seed = (seed * 16807) % 2147483647) % 3) - 1);
      let wrong = 0;
      for (const at of [...instants, ...shuffled]) {
        if (dateOf(at) !== localDate(at) || localDate(at) !== new Date(at).toLocaleDateString()) wrong++;
      }
      let refused = '';
      try { dateOf('not a date'); } catch (e) { refused = e.name; }
      console.log(JSON.stringify({ wrong, refused, after: dateOf(instants[0]) === localDate(instants[0]) }));`;
    for (const zone of ['UTC', 'America/New_York', 'Australia/Lord_Howe', 'Asia/Kolkata', 'Pacific/Chatham']) {
      const out = execFileSync(process.execPath, ['--input-type=module', '-e', script],
          { env: { ...process.env, TZ: zone }, encoding: 'utf8' });
      assert.deepEqual(JSON.parse(out), { wrong: 0, refused: 'RangeError', after: true }, zone);
    }
  });
  it('tells a card that would read the same from one that would not', () => {
    const note = { id: 'n', document_type: 'text_note', title: 'A', tags: ['x', 'y'], created_at: '1', updated_at: '2',
      original_filename: null, file_size: null };
    const file = { ...note, document_type: 'file_attachment', original_filename: 'a.pdf', file_size: 3, updated_at: '2' };
    const table = [
      [note, { ...note, tags: ['x', 'y'] }, true],
      [note, { ...note, created_at: '0' }, true],
      [file, { ...file, updated_at: '9' }, true],
      [note, { ...note, title: 'B' }, false],
      [note, { ...note, tags: ['y', 'x'] }, false],
      [note, { ...note, tags: ['x'] }, false],
      [note, { ...note, tags: ['x', 'y', 'z'] }, false],
      [note, { ...note, updated_at: '3' }, false],
      [note, { ...note, document_type: 'file_attachment' }, false],
      [file, { ...file, original_filename: 'b.pdf' }, false],
      [file, { ...file, file_size: 4 }, false],
    ];
    for (const [a, b, same] of table) assert.equal(sameCard(a, b), same, JSON.stringify(b));
  });
  it('words an inbox pass by what it imported and what failed', () => {
    const pass = (imported_files, errors) => ({ imported_count: imported_files.length, imported_files, errors });
    const table = [
      [pass([], []), null],
      [pass(['a.pdf'], []), { message: 'Imported: a.pdf', type: 'success' }],
      [pass(['a', 'b'], []), { message: '2 files imported', type: 'success' }],
      [pass([], ['x: denied']), { message: '1 file failed', type: 'error' }],
      [pass(['a'], ['x', 'y']), { message: 'Imported: a, 2 files failed', type: 'error' }],
    ];
    for (const [result, want] of table) assert.deepEqual(inboxMessage(result), want);
  });
});

describe('driveUsage', () => {
  it('takes the unrounded share in use, with strict thresholds, and nothing for an unknown drive', () => {
    const usage = (free, total) => driveUsage({ drive_free_space: free, drive_total_space: total });
    assert.deepEqual(usage(25, 100), { width: '75%', level: '' });
    assert.deepEqual(usage(24, 100), { width: '76%', level: 'warning' });
    assert.deepEqual(usage(10, 100), { width: '90%', level: 'warning' });
    assert.deepEqual(usage(9, 100), { width: '91%', level: 'danger' });
    assert.deepEqual(usage(2, 3), { width: (3 - 2) / 3 * 100 + '%', level: '' });
    assert.equal(usage(0, 0), null);
  });
});
