// The shared text formats, imported straight from the page's module. The tables the page
// tests run in the browser are not repeated here; these are the unit boundaries and the
// input forms.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { escapeHtml, formatFileSize, formatTimeAgo } from '../../../src/core/format.js';

describe('formatFileSize', () => {
  it('a byte short of each step stays in the smaller unit; the step itself moves up', () => {
    const table = [[1023, '1023 B'], [1024 ** 2 - 1, '1024 KB'], [1024 ** 3 - 1, '1024 MB'],
      [1024 ** 3, '1 GB'], [1024 ** 4 - 1, '1024 GB'], [1024 ** 4 + 1024 ** 3 * 512, '1.5 TB'], [1, '1 B']];
    assert.deepEqual(table.map(([b]) => formatFileSize(b)), table.map(([, s]) => s));
  });
});

describe('formatTimeAgo', () => {
  it('takes a Date, its text form or milliseconds alike', () => {
    const moment = new Date(Date.now() - 2 * 3600 * 1000 - 5000);
    assert.deepEqual([moment, moment.toISOString(), moment.getTime()].map(formatTimeAgo), ['2h ago', '2h ago', '2h ago']);
    assert.equal(formatTimeAgo(new Date(Date.now() - 400 * 86400 * 1000)), '400d ago');
  });
});

describe('escapeHtml', () => {
  it('escapes every markup character once, in any text', () => {
    assert.equal(escapeHtml('&amp;'), '&amp;amp;');
    assert.equal(escapeHtml(`<svg onload='x()'>"`), '&lt;svg onload=&#39;x()&#39;&gt;&quot;');
    assert.equal(escapeHtml(false), 'false');
  });
});
