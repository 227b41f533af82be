// The finance page walked on past each step as a person goes: hidden categories shown again,
// figures of nothing, the chart's money axis, the transaction dialog's category and its save
// of several fields at once, tags offered by the filter at once, the review queue that moves
// on while it saves (and what a failed save means for the lock), its panel that stays put,
// the category rows' buttons, a name holding the separator, and example data giving way when
// the first sync after a good save fails. Each look is photographed in both themes.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const steps = require('./finance-steps');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;
const { connect, text, waitShown } = steps;
const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

const FULL = 'IO error: No space left on device';
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const waitHidden = (page, id) => page.waitForFunction((i) => document.getElementById(i).classList.contains('hidden'), id);
const waitToast = (page, want) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, want);
const toastSeen = (page) => page.evaluate(() => ({
  text: document.getElementById('toast').textContent,
  error: document.getElementById('toast').classList.contains('toast-error'),
}));
// How many records of the notification list hold `message`, and whether all are errors.
const stored = (page, message) => page.evaluate((m) => {
  const items = [...document.querySelectorAll('#notification-list .notification-item')]
    .filter((i) => i.querySelector('.notification-message').textContent === m);
  return { count: items.length, errors: items.every((i) => i.querySelector('.notification-icon').classList.contains('error')) };
}, message);
const badge = (page) => page.$eval('#review-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));
const listed = (page) => texts(page, '#fin-viz-transactions .fin-tx-compact-merchant');

const DAY = 86400;
const todayAt = (hoursBack) => Math.floor(Date.now() / 1000) - 60 - hoursBack * 3600;
// Noon of a day `monthsBack` calendar months before this one.
const monthAt = (monthsBack, day = 10) => {
  const now = new Date();
  return Math.floor(new Date(now.getFullYear(), now.getMonth() - monthsBack, day, 12).getTime() / 1000);
};

// Two accounts and some rows of this month; `rows` replaces them.
function seed(backend, rows) {
  const f = financeOf(backend);
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: 'Everyday Checking', institution_name: 'First Bank', balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: 'Rewards Card', institution_name: 'Card Co', balance: '-312.40', is_hidden: false }),
  ];
  f.rows = rows ?? [
    ledgerRow({ id: 'a', account_id: 'CHK', posted: todayAt(0), amount: '-4.50', description: 'BLUE BOTTLE COFFEE', category: 'Food & Dining - Coffee' }),
    ledgerRow({ id: 'b', account_id: 'CHK', posted: todayAt(1), amount: '-200.00', description: 'DEPARTMENT STORE', category: 'Shopping' }),
    ledgerRow({ id: 'a', account_id: 'CRD', posted: todayAt(2), amount: '-45.99', description: 'NETFLIX.COM', category: 'Entertainment - Streaming', tags: ['fun'] }),
    ledgerRow({ id: 'c', account_id: 'CRD', posted: todayAt(3), amount: '-80.00', description: 'CORNER HARDWARE' }),
    ledgerRow({ id: 'd', account_id: 'CHK', posted: todayAt(4), amount: '-12.00', description: 'CITY VET', category: 'Pets - Vet', reviewed: true }),
  ];
  f.bankAccounts = f.accounts.map((a) => ({ ...a }));
  f.bankRows = [];
  return f;
}

// Runs `walk` on the dashboard of the seeded ledger, its rows drawn, and closes the window.
async function onDashboard(walk, { rows, hidden = [], custom = [], options = {} } = {}) {
  const backend = new h.FakeBackend();
  const f = seed(backend, rows);
  f.hidden = hidden;
  f.custom = custom;
  const app = await steps.enter(server, { backend, ...options });
  try {
    await app.page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
    await walk({ app, page: app.page, backend, f });
  } finally {
    await app.close();
  }
}

async function lockAndUnlock(page) {
  await page.click('#btn-lock');
  await h.waitForScreen(page, 'screen-unlock');
  await h.typePin(page, 'unlock-pin', '10101');
  await h.waitForScreen(page, 'screen-main');
  await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
}

describe('hidden categories', () => {
  // The names under "Hidden Categories" in a list, or null when it has no such section.
  const hiddenIn = (page, list) => page.evaluate((id) => {
    const section = document.querySelector(`#${id} .category-hidden-section`);
    if (!section) return null;
    return {
      header: section.querySelector('.category-hidden-header').textContent,
      names: [...section.querySelectorAll('.category-item')].map((r) => [r.querySelector('.category-item-name').textContent,
        r.querySelector('.category-show').textContent]),
      last: section === document.getElementById(id).lastElementChild,
    };
  }, list);
  const inTree = (page, list, name) => page.evaluate(([id, n]) => [...document.querySelectorAll(`#${id} .category-item-name[data-name]`)]
    .some((e) => e.dataset.name === n), [list, name]);
  const show = (page, list, name) => page.click(`#${list} .category-hidden[data-hidden="${name}"] .category-show`);

  it('end both lists with Show for each, which the ledger undoes, and a failed Show changes nothing', () => onDashboard(async ({ page, backend, f }) => {
    await page.click('.btn-nav[data-view="categories"]');
    const both = { header: 'Hidden Categories', names: [['Shopping', 'Show'], ['Travel - Hotels', 'Show']], last: true };
    assert.deepEqual(await hiddenIn(page, 'category-list-panel'), both);
    assert.equal(await inTree(page, 'category-list-panel', 'Shopping'), false);
    // Hidden spending is left out of the figures until it is shown again.
    await page.click('.btn-nav[data-view="spending"]');
    assert.equal(await text(page, '#fin-total-expense'), '-$142.49');
    assert.equal((await texts(page, '#fin-viz-filter-category option')).includes('Shopping'), false);

    // In Manage Categories, over Transaction Details: a failed Show, then a good one.
    await page.click('.fin-tx-compact');
    await page.click('#btn-manage-categories');
    await waitShown(page, 'modal-categories');
    assert.deepEqual(await hiddenIn(page, 'category-list'), both);
    backend.failNext('unhide_category', FULL);
    await show(page, 'category-list', 'Shopping');
    await waitToast(page, 'Error showing category');
    assert.deepEqual(await toastSeen(page), { text: 'Error showing category', error: true });
    assert.deepEqual(await stored(page, 'Error showing category'), { count: 1, errors: true });
    assert.deepEqual(await hiddenIn(page, 'category-list'), both);
    assert.deepEqual(f.hidden, ['Shopping', 'Travel - Hotels']);

    await show(page, 'category-list', 'Shopping');
    await waitToast(page, 'Category shown');
    assert.deepEqual(f.writes.at(-1), { name: 'unhide_category', args: { name: 'Shopping' } });
    const one = { header: 'Hidden Categories', names: [['Travel - Hotels', 'Show']], last: true };
    // Both lists are drawn anew, the one of the view behind the dialogs too.
    assert.deepEqual([await hiddenIn(page, 'category-list'), await hiddenIn(page, 'category-list-panel')], [one, one]);
    assert.equal(await inTree(page, 'category-list', 'Shopping'), true);
    // ... and the spending view with it.
    assert.equal(await text(page, '#fin-total-expense'), '-$342.49');
    assert.equal(await text(page, '.fin-top-cat-name'), 'Shopping');
    assert.equal((await texts(page, '#fin-viz-filter-category option')).includes('Shopping'), true);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');

    // The last one shown: no section is left. Hidden again, it comes back; a lock keeps the ledger's word.
    await page.click('.btn-nav[data-view="categories"]');
    await show(page, 'category-list-panel', 'Travel - Hotels');
    await waitToast(page, 'Category shown');
    assert.equal(await hiddenIn(page, 'category-list-panel'), null);
    assert.equal(await inTree(page, 'category-list-panel', 'Travel - Hotels'), true);
    await page.click('#category-list-panel .category-item:has(> .category-item-name[data-name="Travel"]) .category-delete');
    await waitToast(page, 'Category hidden');
    const travel = { header: 'Hidden Categories', names: [['Travel', 'Show']], last: true };
    assert.deepEqual(await hiddenIn(page, 'category-list-panel'), travel);
    await lockAndUnlock(page);
    await page.click('.btn-nav[data-view="categories"]');
    assert.deepEqual(await hiddenIn(page, 'category-list-panel'), travel);
  }, { hidden: ['Shopping', 'Travel - Hotels'] }));
});

describe('the category rows', () => {
  it('show their buttons without the pointer over them; the account row\'s hide button keeps waiting for it', () => onDashboard(async ({ page }) => {
    await page.click('.btn-nav[data-view="categories"]');
    await page.mouse.move(1, 1);
    const opacity = (sel) => page.$eval(sel, (e) => {
      let o = 1;
      for (let n = e; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
      return o;
    });
    const row = (list, name) => `#${list} .category-item:has(> .category-item-name[data-name="${name}"])`;
    const table = [
      [`${row('category-list-panel', 'Shopping')} .category-add-sub`, 1],
      [`${row('category-list-panel', 'Shopping')} .category-delete`, 1],
      [`${row('category-list-panel', 'Pets')} .category-edit`, 1],
      [`${row('category-list-panel', 'Pets - Vet')} .category-delete`, 1],
    ];
    assert.deepEqual(await Promise.all(table.map(([sel]) => opacity(sel))), table.map(([, want]) => want));
    await page.click('.btn-nav[data-view="spending"]');
    await page.click('.fin-tx-compact');
    await page.click('#btn-manage-categories');
    await page.mouse.move(1, 1);
    assert.equal(await opacity(`${row('category-list', 'Travel - Hotels')} .category-delete`), 1);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.click('.btn-nav[data-view="accounts"]');
    await page.mouse.move(1, 1);
    assert.equal(await opacity('.fin-account-row[data-id="CHK"] .fin-account-hide-btn'), 0);
    await page.hover('.fin-account-row[data-id="CHK"]');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.fin-account-row[data-id="CHK"] .fin-account-hide-btn')).opacity === '1');
  }, { custom: [{ name: 'Pets', color: null, sort_order: 0, parent_name: null }, { name: 'Vet', color: null, sort_order: 1, parent_name: 'Pets' }] }));

  it('refuse a name holding " - " for what it is, in the error style, in each form', () => onDashboard(async ({ page, f }) => {
    await page.click('.btn-nav[data-view="categories"]');
    const refusal = 'Category names cannot contain " - "';
    const row = (name) => page.locator(`#category-list-panel .category-item:has(> .category-item-name[data-name="${name}"])`);
    // [form, typing the name, leaving the form].
    const table = [
      ['a new parent', async () => {
        await page.fill('#new-category-input-panel', 'Home - Garden');
        await page.press('#new-category-input-panel', 'Enter');
      }, async () => {}],
      ['a new subcategory', async () => {
        await row('Pets').locator('.category-add-sub').click();
        await page.fill('.category-new-input', 'Toys - Balls');
        await page.press('.category-new-input', 'Enter');
      }, () => page.press('.category-new-input', 'Escape')],
      ['a rename', async () => {
        await row('Pets').locator('.category-edit').click();
        await page.fill('#category-list-panel .category-inline-edit', 'Pets - Cats');
        await page.press('#category-list-panel .category-inline-edit', 'Enter');
      }, async () => {}],
    ];
    const sent = f.writes.length;
    for (const [what, act, leave] of table) {
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await act();
      await waitToast(page, refusal);
      assert.deepEqual(await toastSeen(page), { text: refusal, error: true }, what);
      await leave();
    }
    assert.equal(f.writes.length, sent);
    assert.deepEqual(await texts(page, '#category-list-panel .category-item-name[data-custom="true"]'), ['Pets']);
    // A name that only clashes keeps its own text.
    await page.fill('#new-category-input-panel', 'Pets');
    await page.press('#new-category-input-panel', 'Enter');
    await waitToast(page, 'Category already exists');
  }, { custom: [{ name: 'Pets', color: null, sort_order: 0, parent_name: null }] }));

  it('drop a rename or a new subcategory left unfinished when a reload hides them; one ended with Enter is saved', () => onDashboard(async ({ page, f }) => {
    const row = (name) => page.locator(`#category-list-panel .category-item:has(> .category-item-name[data-name="${name}"])`);
    // An inbox pass that imported a file runs the full reload, which shows the Transactions view.
    const reload = async () => {
      await page.evaluate(async () => (await import('/vault/state.js')).loadDocuments());
      await page.waitForFunction(() => !document.getElementById('fin-view-spending').classList.contains('hidden'));
      await page.waitForTimeout(300);
    };
    const sent = f.writes.length;
    for (const start of [
      () => row('Pets').locator('.category-edit').click(),
      () => row('Shopping').locator('.category-add-sub').click(),
    ]) {
      await page.click('.btn-nav[data-view="categories"]');
      await start();
      await page.keyboard.type('Ani');
      await reload();
    }
    assert.deepEqual(f.writes.slice(sent), []);
    assert.deepEqual(f.custom.map((c) => [c.parent_name, c.name]), [[null, 'Pets'], ['Pets', 'Vet']]);
    await page.click('.btn-nav[data-view="categories"]');
    assert.deepEqual(await texts(page, '#category-list-panel .category-item-name[data-custom="true"]'), ['Pets', 'Vet']);
    // The boxes work as before.
    await row('Pets').locator('.category-edit').click();
    await page.fill('#category-list-panel .category-inline-edit', 'Animals');
    await page.press('#category-list-panel .category-inline-edit', 'Enter');
    await waitToast(page, 'Category renamed');
    await row('Shopping').locator('.category-add-sub').click();
    await page.keyboard.type('Garden');
    await page.keyboard.press('Enter');
    await waitToast(page, 'Subcategory added');
    assert.deepEqual(f.writes.slice(sent).map((w) => w.name), ['rename_category', 'upsert_custom_category']);
  }, { custom: [{ name: 'Pets', color: null, sort_order: 0, parent_name: null }, { name: 'Vet', color: null, sort_order: 1, parent_name: 'Pets' }] }));

  it('take the category filter along when they rename the parent it shows', () => onDashboard(async ({ page }) => {
    const count = () => page.$eval('#fin-viz-tx-count', (c) => c.textContent);
    await page.selectOption('#fin-viz-filter-category', 'Pets');
    await page.waitForFunction(() => document.getElementById('fin-viz-tx-count').textContent === '1');
    await page.click('.btn-nav[data-view="categories"]');
    await page.locator('#category-list-panel .category-item:has(> .category-item-name[data-name="Pets"])').locator('.category-edit').click();
    await page.fill('#category-list-panel .category-inline-edit', 'Animals');
    await page.press('#category-list-panel .category-inline-edit', 'Enter');
    await waitToast(page, 'Category renamed');
    const select = await page.$eval('#fin-viz-filter-category', (s) => ({ value: s.value, options: [...s.options].map((o) => o.value) }));
    assert.deepEqual(select.value, 'Animals');
    assert.equal(select.options.includes('Pets'), false);
    await page.click('.btn-nav[data-view="spending"]');
    assert.equal(await count(), '1');
    assert.deepEqual(await listed(page), ['CITY VET']);
  }, { custom: [{ name: 'Pets', color: null, sort_order: 0, parent_name: null }, { name: 'Vet', color: null, sort_order: 1, parent_name: 'Pets' }] }));
});

describe('the income and spending card', () => {
  it('shows a figure of nothing as "$0.00", unsigned, in the plain text colour', () => onDashboard(async ({ page }) => {
    const card = () => page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement('span'));
      probe.style.color = 'var(--text-primary)';
      const plain = getComputedStyle(probe).color;
      probe.remove();
      const figure = (id) => {
        const e = document.getElementById(id);
        return [e.textContent, getComputedStyle(e).color === plain];
      };
      const diff = document.getElementById('fin-total-diff');
      return { income: figure('fin-total-income'), spending: figure('fin-total-expense'), diff: figure('fin-total-diff'),
        classes: diff.className };
    });
    const pill = (group, v) => page.click(`#${group} .fin-filter-pill[data-value="${v}"]`);
    // [what the person picks, income, spending, difference (text, plain colour), classes].
    const table = [
      ['the whole month, which evens out', () => {}, ['+$100.30', false], ['-$100.30', false], ['$0.00', true], 'fin-stat-diff'],
      ['income alone', () => page.selectOption('#fin-viz-filter-tag', 'pay'), ['+$100.00', false], ['$0.00', true], ['+$100.00', false], 'fin-stat-diff positive'],
      ['spending alone', () => page.selectOption('#fin-viz-filter-tag', 'fee'), ['$0.00', true], ['-$0.10', false], ['-$0.10', false], 'fin-stat-diff negative'],
      ['cents that cancel', () => page.selectOption('#fin-viz-filter-tag', 'cents'), ['+$0.30', false], ['-$0.30', false], ['$0.00', true], 'fin-stat-diff'],
      ['amounts that cancel', () => page.selectOption('#fin-viz-filter-tag', 'even'), ['+$100.00', false], ['-$100.00', false], ['$0.00', true], 'fin-stat-diff'],
      ['a month with nothing', async () => {
        await page.selectOption('#fin-viz-filter-tag', '');
        await pill('fin-viz-period', 'last-month');
      }, ['$0.00', true], ['$0.00', true], ['$0.00', true], 'fin-stat-diff'],
    ];
    for (const [what, act, income, spending, diff, classes] of table) {
      await act();
      assert.deepEqual(await card(), { income, spending, diff, classes }, what);
    }
  }, {
    rows: [
      ledgerRow({ id: 'p', account_id: 'CHK', posted: todayAt(0), amount: '100.00', description: 'ACME PAYROLL', tags: ['pay', 'even'] }),
      ledgerRow({ id: 's', account_id: 'CHK', posted: todayAt(1), amount: '-100.00', description: 'RENT', tags: ['even'] }),
      ledgerRow({ id: 'x', account_id: 'CRD', posted: todayAt(2), amount: '-0.10', description: 'FEE ONE', tags: ['cents', 'fee'] }),
      ledgerRow({ id: 'y', account_id: 'CRD', posted: todayAt(3), amount: '-0.20', description: 'FEE TWO', tags: ['cents'] }),
      ledgerRow({ id: 'z', account_id: 'CRD', posted: todayAt(4), amount: '0.30', description: 'REFUND', tags: ['cents'] }),
      ledgerRow({ id: 'o', account_id: 'CHK', posted: monthAt(3), amount: '-9.00', description: 'OLD SHOP' }),
    ],
  }));
});

// The money axis's labels as the chart drew them (its SVG texts), from the bottom up.
const axisLabels = (page) => page.$$eval('#fin-bar-container svg text', (ts) => ts.filter((t) => t.textContent.startsWith('$'))
  .map((t) => [t.getBoundingClientRect().top, t.textContent]).sort((a, b) => b[0] - a[0]).map(([, label]) => label));

describe('the monthly chart', () => {
  it('labels its money axis of about $2,800 a month without repeating a label', () => onDashboard(async ({ page }) => {
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg text') !== null);
    assert.deepEqual(await axisLabels(page), ['$0', '$500', '$1K', '$1.5K', '$2K', '$2.5K', '$3K']);
  }, {
    rows: [2800, 2650, 2900, 2750, 2810, 2700].map((amount, back) => ledgerRow({ id: `m${back}`, account_id: 'CHK',
      posted: back === 0 ? todayAt(0) : monthAt(back), amount: `-${amount}.00`, description: 'MONTHLY SPENDING' })),
  }));

  it('keeps whole dollars on an axis below $1,000 and ticks of whole dollars only', () => onDashboard(async ({ page }) => {
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg text') !== null);
    assert.deepEqual(await axisLabels(page), ['$0', '$1', '$2', '$3']);
  }, {
    rows: [ledgerRow({ id: 'small', account_id: 'CHK', posted: todayAt(0), amount: '-2.40', description: 'GUM' })],
  }));
});

describe('Transaction Details', () => {
  const select = (page) => page.$eval('#tx-modal-category', (s) => ({
    value: s.value, shown: s.selectedIndex >= 0 ? s.options[s.selectedIndex].text : null,
    first: [...s.options].slice(0, 3).map((o) => [o.value, o.text]), count: s.options.length,
    copies: [...s.options].filter((o) => o.value === s.value).length,
  }));
  const open = async (page, merchant) => {
    await page.click(`.fin-tx-compact:has-text("${merchant}")`);
    await waitShown(page, 'modal-transaction');
  };

  it('shows the record\'s own category, adding it after "Uncategorized" when it is not offered, and writes it only when picked', () => onDashboard(async ({ page, f }) => {
    const offered = 1 + 31;
    // [merchant, the category shown, options, the first three].
    const table = [
      ['CORNER HARDWARE', 'other', offered + 1, [['', 'Uncategorized'], ['other', 'other'], ['Bills & Utilities', 'Bills & Utilities']]],
      ['CITY VET', 'Pets - Vet', offered + 1, [['', 'Uncategorized'], ['Pets - Vet', 'Pets - Vet'], ['Bills & Utilities', 'Bills & Utilities']]],
      ['DEPARTMENT STORE', 'Shopping', offered, [['', 'Uncategorized'], ['Bills & Utilities', 'Bills & Utilities'], ['Bills & Utilities - Electric', 'Bills & Utilities - Electric']]],
    ];
    await page.click('.fin-filter-pill[data-value="all"]');
    for (const [merchant, category, count, first] of table) {
      await open(page, merchant);
      assert.deepEqual(await select(page), { value: category, shown: category, first, count, copies: 1 }, merchant);
      await page.click('#btn-cancel-transaction');
    }
    await open(page, 'CORNER HARDWARE');
    // Untouched, the shown label is not written; picked "Uncategorized" writes null, and the
    // record then shows its label again.
    f.writes.length = 0;
    await page.fill('#tx-modal-notes', 'hinges');
    await page.click('#btn-save-transaction');
    await waitHidden(page, 'modal-transaction');
    assert.deepEqual(f.writes.map((w) => w.name), ['set_transaction_notes']);
    await open(page, 'CITY VET');
    await page.selectOption('#tx-modal-category', '');
    await page.click('#btn-save-transaction');
    await waitHidden(page, 'modal-transaction');
    assert.deepEqual(f.writes.at(-1), { name: 'set_transaction_category', args: { accountId: 'CHK', transactionId: 'd', category: null } });
    await open(page, 'CITY VET');
    assert.deepEqual((await select(page)).value, 'other');
    await page.click('#btn-cancel-transaction');
  }));

  // Every field changed at once; the failing one and what the page must keep.
  const FIELDS = ['set_transaction_category', 'set_transaction_tags', 'set_transaction_notes', 'set_transaction_reviewed',
    'set_transaction_excluded'];
  async function editAll(page) {
    await page.selectOption('#tx-modal-category', 'Travel - Flights');
    await page.fill('#tx-modal-tag-input', 'trip');
    await page.press('#tx-modal-tag-input', 'Enter');
    await page.fill('#tx-modal-notes', 'to Lisbon');
    await page.click('label.tx-switch-row:has(#tx-modal-reviewed)');
    await page.click('label.tx-switch-row:has(#tx-modal-hidden)');
  }
  const dialogState = (page) => page.evaluate(() => ({
    open: !document.getElementById('modal-transaction').classList.contains('hidden'),
    category: document.getElementById('tx-modal-category').value,
    tags: [...document.querySelectorAll('#tx-modal-tags .tx-tag')].map((t) => t.title),
    notes: document.getElementById('tx-modal-notes').value,
    reviewed: document.getElementById('tx-modal-reviewed').checked,
    hidden: document.getElementById('tx-modal-hidden').checked,
  }));
  const EDITED = { open: true, category: 'Travel - Flights', tags: ['trip'], notes: 'to Lisbon', reviewed: true, hidden: true };

  it('sends the changed fields together; any that fails is told once and keeps the dialog and the record as they were', () => onDashboard(async ({ page, backend, f }) => {
    const sentFields = () => backend.calls.filter((c) => FIELDS.includes(c.name)).map((c) => c.name);
    const unreviewed = await badge(page);
    for (const failing of [0, 2, 4]) {
      const what = `${FIELDS[failing]} failing`;
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      const before = sentFields().length;
      const errorsBefore = (await stored(page, 'Error updating transaction')).count;
      await open(page, 'CORNER HARDWARE');
      await editAll(page);
      // The first field is held: the others must already be on their way.
      const release = backend.hold(FIELDS[0]);
      backend.failNext(FIELDS[failing], FULL);
      await page.click('#btn-save-transaction');
      const deadline = Date.now() + 5000;
      while (sentFields().length < before + 5 && Date.now() < deadline) await page.evaluate(() => 0);
      assert.deepEqual(sentFields().slice(before), FIELDS, what);
      assert.equal(await text(page, '#btn-save-transaction'), 'Saving...', what);
      release();
      await waitToast(page, 'Error updating transaction');
      await page.waitForFunction(() => document.getElementById('btn-save-transaction').textContent === 'Save');
      assert.deepEqual(await stored(page, 'Error updating transaction'), { count: errorsBefore + 1, errors: true }, what);
      assert.deepEqual(await dialogState(page), EDITED, what);
      // The page's record is as it was: the row, the badge, the list.
      await page.click('#btn-cancel-transaction');
      assert.equal((await listed(page)).includes('CORNER HARDWARE'), true, what);
      assert.equal(await badge(page), unreviewed, what);
      await open(page, 'CORNER HARDWARE');
      assert.deepEqual(await dialogState(page), { open: true, category: 'other', tags: [], notes: '', reviewed: false, hidden: false }, what);
      await page.click('#btn-cancel-transaction');
    }
    // The fields after a failed one may be in the ledger; the next Save writes them all.
    await open(page, 'CORNER HARDWARE');
    await editAll(page);
    const before = sentFields().length;
    await page.click('#btn-save-transaction');
    await waitHidden(page, 'modal-transaction');
    assert.deepEqual(sentFields().slice(before), FIELDS);
    assert.equal((await listed(page)).includes('CORNER HARDWARE'), false);
    assert.equal(await badge(page), String(Number(unreviewed) - 1));
    await lockAndUnlock(page);
    const row = f.rows.find((r) => r.id === 'c');
    assert.deepEqual([row.category, row.tags, row.notes, row.reviewed, row.excluded_from_reports],
      ['Travel - Flights', ['trip'], 'to Lisbon', true, true]);
  }));

  it('a save that ends once the dialog shows the next record leaves that dialog and its edits alone', () => onDashboard(async ({ page, backend, f }) => {
    await open(page, 'DEPARTMENT STORE');
    await page.fill('#tx-modal-notes', 'first');
    const release = backend.hold('set_transaction_notes');
    await page.click('#btn-save-transaction');
    // Closed while it saves, and the next record opened and edited.
    await page.click('#btn-cancel-transaction');
    await open(page, 'CITY VET');
    await page.fill('#tx-modal-notes', 'typed while the first saves');
    release();
    await page.waitForFunction(() => document.getElementById('btn-save-transaction').textContent === 'Save');
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => ({
      open: !document.getElementById('modal-transaction').classList.contains('hidden'),
      merchant: document.getElementById('tx-modal-merchant').textContent,
      notes: document.getElementById('tx-modal-notes').value,
    })), { open: true, merchant: 'CITY VET', notes: 'typed while the first saves' });
    await page.click('#btn-save-transaction');
    await waitHidden(page, 'modal-transaction');
    assert.deepEqual(['b', 'd'].map((id) => f.rows.find((r) => r.id === id && r.account_id === 'CHK').notes),
      ['first', 'typed while the first saves']);
  }));

  it('a tag saved here or in the review queue is offered by the tag filter at once, the chosen tag kept', () => onDashboard(async ({ page }) => {
    const tagFilter = () => page.$eval('#fin-viz-filter-tag', (s) => ({ value: s.value, options: [...s.options].map((o) => o.value) }));
    await page.selectOption('#fin-viz-filter-tag', 'fun');
    await open(page, 'NETFLIX.COM');
    await page.fill('#tx-modal-tag-input', 'trip');
    await page.press('#tx-modal-tag-input', 'Enter');
    await page.click('#btn-save-transaction');
    await waitHidden(page, 'modal-transaction');
    assert.deepEqual(await tagFilter(), { value: 'fun', options: ['', 'fun', 'trip'] });

    await page.click('#btn-review-transactions');
    await waitShown(page, 'modal-review-queue');
    await page.click('#review-tx-add-tag');
    await page.fill('#review-tx-tag-input', 'Zoo');
    await page.press('#review-tx-tag-input', 'Enter');
    await page.waitForFunction(() => [...document.getElementById('fin-viz-filter-tag').options].some((o) => o.value === 'zoo'));
    assert.deepEqual(await tagFilter(), { value: 'fun', options: ['', 'fun', 'trip', 'zoo'] });
    await page.keyboard.press('Escape');
    assert.deepEqual(await tagFilter(), { value: 'fun', options: ['', 'fun', 'trip', 'zoo'] });
    assert.deepEqual(await listed(page), ['NETFLIX.COM']);
  }));
});

describe('the review queue', () => {
  it('keeps its top edge while the category filter narrows the list, and can be worked through at 800 x 600', () => onDashboard(async ({ page }) => {
    await page.click('#btn-review-transactions');
    await waitShown(page, 'modal-review-queue');
    const where = () => page.evaluate(() => {
      const panel = document.querySelector('#modal-review-queue .modal-content').getBoundingClientRect();
      return { field: Math.round(document.getElementById('review-tx-category-input').getBoundingClientRect().top),
        top: Math.round(panel.top), bottom: Math.round(panel.bottom), height: innerHeight };
    });
    const opened = await where();
    // Centred when it opens.
    assert.ok(Math.abs(opened.top - (opened.height - opened.bottom)) <= 1, JSON.stringify(opened));
    for (const filter of ['tr', 'zzz', 'travel - f', '']) {
      await page.fill('#review-tx-category-input', filter);
      const now = await where();
      assert.deepEqual([now.field, now.top], [opened.field, opened.top], `filter "${filter}"`);
    }
    await page.keyboard.press('ArrowRight');
    assert.deepEqual((await where()).top, opened.top);

    // In a small window it opens within the window, and what does not fit scrolls inside it.
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 800, height: 600 });
    await page.click('#btn-review-transactions');
    await waitShown(page, 'modal-review-queue');
    await page.click('#review-tx-add-tag');
    const small = await where();
    assert.ok(small.top >= 0 && small.bottom <= 600, JSON.stringify(small));
    // What lies under the middle of each part once it is scrolled to: that part itself.
    const reach = (css) => page.evaluate((c) => {
      const e = document.querySelector(c);
      e.scrollIntoView({ block: 'nearest' });
      const r = e.getBoundingClientRect();
      return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    }, css);
    const parts = ['#review-tx-tag-input', '#modal-review-queue label.tx-switch-row', '#btn-review-mark'];
    assert.deepEqual(await Promise.all(parts.map(reach)), parts.map(() => true));
    await page.click('label.tx-switch-row:has(#review-tx-excluded)');
    await page.waitForFunction(() => document.getElementById('review-tx-excluded').checked);
    await page.keyboard.press('Escape');
  }));

  // The walk of a person who reviews quickly on a failing disk: two Enters while the first save
  // still runs on the back end's worker, the queue closed, then the lock; and each way on.
  const endings = [
    ['the disk recovers and the lock saves both', async ({ page, f }) => {
      delete f.ledgerSaveFails;
      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
    }, 2],
    ['Lock Anyway loses both', async ({ page }) => {
      await page.click('#btn-lock');
      await waitShown(page, 'modal-lock-unsaved');
      await page.click('#btn-confirm-lock-unsaved');
      await h.waitForScreen(page, 'screen-unlock');
    }, 0],
  ];
  for (const [ending, end, kept] of endings) {
    it(`moves on at once while it saves; a failed save is told, stays marked and refuses the lock; then ${ending}`, () => onDashboard(async ({ page, backend, f }) => {
      backend.serial = true;
      const count = Number(await badge(page));
      await page.click('#btn-review-transactions');
      await waitShown(page, 'modal-review-queue');
      await page.waitForFunction(() => document.activeElement === document.getElementById('review-tx-category-input'));
      const merchants = [];
      const release = backend.hold('set_transaction_reviewed');
      f.ledgerSaveFails = FULL;
      for (let i = 0; i < 2; i++) {
        merchants.push(await text(page, '#review-tx-merchant'));
        await page.keyboard.press('Enter');
        // The next item shows before the save has answered.
        assert.deepEqual([await text(page, '#review-total'), await text(page, '#review-current')], [String(count - 1 - i), '1']);
      }
      assert.notEqual(await text(page, '#review-tx-merchant'), merchants[1]);
      await page.keyboard.press('Escape');
      assert.equal(await badge(page), String(count - 2));
      await page.click('#btn-lock');
      release();
      await waitShown(page, 'modal-lock-unsaved');
      assert.equal(await text(page, '#lock-unsaved-error'), FULL);
      assert.deepEqual(await stored(page, 'Error updating transaction'), { count: 2, errors: true });
      // Each record was sent once, and both stay reviewed in the page.
      const sent = backend.calls.filter((c) => c.name === 'set_transaction_reviewed').map((c) => c.args.transactionId + '/' + c.args.accountId);
      assert.equal(new Set(sent).size, 2);
      assert.equal(sent.length, 2);
      await page.click('#btn-cancel-lock-unsaved');
      assert.equal(await badge(page), String(count - 2));
      await page.click('#btn-review-transactions');
      await waitShown(page, 'modal-review-queue');
      assert.equal(await text(page, '#review-total'), String(count - 2));
      assert.equal(merchants.includes(await text(page, '#review-tx-merchant')), false);
      await page.keyboard.press('Escape');

      await end({ page, f });
      await h.typePin(page, 'unlock-pin', '10101');
      await h.waitForScreen(page, 'screen-main');
      await page.waitForFunction((want) => {
        const b = document.getElementById('review-badge');
        return !b.classList.contains('hidden') && b.textContent === want;
      }, String(count - kept));
      assert.equal(f.rows.filter((r) => r.reviewed).length, 1 + kept);
    }));
  }
});

describe('Connect and the example around the lock', () => {
  it('a claim answered after the lock leaves neither its access URL nor its error behind', async () => {
    const app = await steps.enter(server);
    const { page, backend } = app;
    try {
      const f = financeOf(backend);
      const release = backend.hold('simplefin_claim_token');
      await connect(page);
      await page.waitForFunction(() => document.getElementById('btn-submit-connect').textContent === 'Connecting...');
      await page.click('#btn-cancel-connect');
      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
      release();
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(async () => (await import('/finance/ledger.js')).fin.claimedAccess), null);
      assert.equal(f.writes.some((w) => w.name === 'save_simplefin_token'), false);
      await h.typePin(page, 'unlock-pin', '10101');
      await h.waitForScreen(page, 'screen-main');
      await page.click('#btn-connect-account');
      await waitShown(page, 'modal-connect');
      assert.deepEqual(await page.$eval('#connect-error', (e) => ({ shown: !e.classList.contains('hidden'), text: e.textContent })),
        { shown: false, text: '' });
      assert.equal(await text(page, '#btn-submit-connect'), 'Connect');
    } finally {
      await app.close();
    }
  });

  it('the example\'s rows waiting for review are counted by the Review badge, which goes with them', async () => {
    const app = await steps.enter(server);
    const { page } = app;
    try {
      await page.click('#btn-see-example');
      await waitShown(page, 'fin-example-banner');
      const want = await page.evaluate(async () => {
        const count = (await import('/finance/ledger.js')).fin.financeTransactions.filter((t) => !t.reviewed).length;
        return count > 99 ? '99+' : String(count);
      });
      assert.notEqual(want, '0');
      assert.equal(await badge(page), want);
      await page.click('#btn-return-welcome');
      await waitShown(page, 'finance-empty-state');
      assert.equal(await badge(page), null);
    } finally {
      await app.close();
    }
  });
});

describe('example data when the first sync after a good save fails', () => {
  // [the person's ledger as the load after the failed sync finds it, what shows then, the
  // failures told].
  const SYNC_FAILED = 'Sync failed: Fetch failed with status 500';
  const table = [
    ['read', null, { welcome: true, syncOffered: true, dashboard: false, banner: false }, [SYNC_FAILED]],
    ['not read', 'Database error: disk I/O error', { welcome: false, syncOffered: false, dashboard: true, banner: true },
      [SYNC_FAILED, 'Error loading finance data: Database error: disk I/O error']],
  ];
  for (const [what, loadFails, want, told] of table) {
    it(`gives way to the person's ledger when it is ${what}, and never shows without its banner`, async () => {
      const app = await steps.enter(server);
      const { page, backend } = app;
      try {
        const f = financeOf(backend);
        f.syncFails = 'Fetch failed with status 500';
        const release = backend.hold('sync_simplefin_data');
        await connect(page);
        await page.waitForFunction(() => document.getElementById('btn-submit-connect').textContent === 'Connecting...');
        // The person closes the dialog while it works and looks at the example instead.
        await page.click('#btn-close-connect');
        await page.click('#btn-see-example');
        await waitShown(page, 'fin-example-banner');
        if (loadFails) backend.failNext('get_finance_transactions', loadFails);
        release();
        await waitToast(page, told.at(-1));
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
        for (const message of told) assert.deepEqual(await stored(page, message), { count: 1, errors: true }, message);
        const seen = await page.evaluate(() => {
          const visible = (id) => !document.getElementById(id).classList.contains('hidden');
          return { welcome: visible('finance-empty-state'), syncOffered: visible('fin-sync-pending'),
            dashboard: visible('finance-dashboard'), banner: visible('fin-example-banner') };
        });
        assert.deepEqual(seen, want);
        assert.equal(await page.$eval('#modal-connect', (m) => m.classList.contains('hidden')), true);
        // Example rows take no write to the ledger.
        if (want.dashboard) {
          await page.click('.fin-filter-pill[data-value="all"]');
          await page.click('.fin-tx-compact');
          await page.click('label.tx-switch-row:has(#tx-modal-reviewed)');
          await page.click('#btn-save-transaction');
          await waitHidden(page, 'modal-transaction');
          assert.equal(f.writes.some((w) => w.name.startsWith('set_transaction_')), false);
          await page.click('#btn-return-welcome');
          await waitShown(page, 'finance-empty-state');
        }
        // The sync offered again brings the person's own accounts, without the banner.
        delete f.syncFails;
        await page.click('#btn-sync-welcome');
        await waitShown(page, 'finance-dashboard');
        await waitToast(page, 'Synced! 5 new transactions');
        assert.equal(await page.$eval('#fin-example-banner', (b) => b.classList.contains('hidden')), true);
      } finally {
        await app.close();
      }
    });
  }
});

// The views these walks change, in both looks: the Hidden Categories section in both lists,
// Transaction Details with a category it does not offer, the figures of nothing and the
// review queue.
async function shoot(page, theme, name) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(SHOTS, `${theme}-finance-walk-${name}.png`) });
}

for (const theme of ['dark', 'light']) {
  describe(`${theme} look of what the walks change`, () => {
    it('hidden categories in both lists, a category not offered, figures of nothing, the review queue', () => onDashboard(async ({ page }) => {
      await page.click('.btn-nav[data-view="categories"]');
      await page.$eval('#category-list-panel', (l) => { l.scrollTop = l.scrollHeight; });
      await shoot(page, theme, '1-hidden-categories-view');
      await page.click('.btn-nav[data-view="spending"]');
      await page.click('.fin-tx-compact:has-text("CORNER HARDWARE")');
      await shoot(page, theme, '2-transaction-category-not-offered');
      await page.click('#btn-manage-categories');
      await page.$eval('#category-list', (l) => { l.scrollTop = l.scrollHeight; });
      await shoot(page, theme, '3-hidden-categories-dialog');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await page.click('.fin-filter-pill[data-value="last-month"]');
      await shoot(page, theme, '4-figures-of-nothing');
      await page.click('.fin-filter-pill[data-value="this-month"]');
      await page.click('#btn-review-transactions');
      await page.fill('#review-tx-category-input', 'zz');
      await shoot(page, theme, '5-review-queue-filtered');
      await page.keyboard.press('Escape');
      await page.setViewportSize({ width: 800, height: 600 });
      await page.click('#btn-review-transactions');
      await page.click('#review-tx-add-tag');
      await page.$eval('#modal-review-queue .modal-body', (b) => { b.scrollTop = b.scrollHeight; });
      await shoot(page, theme, '6-review-queue-800x600');
      await page.keyboard.press('Escape');
    }, { hidden: ['Shopping', 'Travel - Hotels'], options: { colorScheme: theme } }));
  });
}
