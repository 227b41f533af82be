// The vault's page rules without a browser: what a search shows and in which order, tag
// suggestions and the stored form of an added tag, the texts of imports and inbox passes, and
// the statistics' usage bar.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  cardMeta, emptyStateText, filesAddedText, inboxMessage, isSearching, tagSuggestions, visibleDocuments, withTag,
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
