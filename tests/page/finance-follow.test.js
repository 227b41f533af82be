// What the finance page keeps in step with each action a person takes: the Review badge after
// every load, failures shown as failures, the chart's size after a reload done while the vault
// showed, category changes made over example data, Clear & Resync when the connection cannot be
// checked, the review queue's backdrop, picks and repeated tags, the build's switch for sample
// data, and a claim error that does not show the setup token.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const steps = require('./finance-steps');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;
const { connect, text, waitShown } = steps;

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

async function enter(options = {}) {
  const app = await steps.enter(server, options);
  app.page.on('dialog', (d) => d.accept());
  return app;
}

const waitHidden = (page, id) => page.waitForFunction((i) => document.getElementById(i).classList.contains('hidden'), id);
const waitToast = (page, want) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, want);
// The toast as shown, with its style and the icon of its record in the notification list.
const toastSeen = (page) => page.evaluate(() => ({
  text: document.getElementById('toast').textContent,
  error: document.getElementById('toast').classList.contains('toast-error'),
  stored: document.querySelector('#notification-list .notification-item .notification-icon')?.classList.contains('error'),
}));
const badge = (page) => page.$eval('#review-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));

// The unreviewed transactions of the visible accounts in the fake ledger: the badge's count.
const unreviewed = (f) => String(f.rows.filter((r) => !r.reviewed && !f.accounts.find((a) => a.id === r.account_id)?.is_hidden).length);

function seed(backend) {
  const f = financeOf(backend);
  const today = Math.floor(Date.now() / 1000) - 60;
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: 'Everyday Checking', balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: 'Rewards Card', balance: '-312.40', is_hidden: false }),
  ];
  f.rows = [
    ledgerRow({ id: 'a', account_id: 'CHK', posted: today, amount: '-4.50', description: 'BLUE BOTTLE COFFEE' }),
    ledgerRow({ id: 'b', account_id: 'CHK', posted: today - 3600, amount: '-12.00', description: 'CORNER DELI', reviewed: true }),
    ledgerRow({ id: 'a', account_id: 'CRD', posted: today - 7200, amount: '-45.99', description: 'NETFLIX.COM' }),
    ledgerRow({ id: 'c', account_id: 'CRD', posted: today - 9000, amount: '-60.00', description: 'SHELL OIL' }),
  ];
  f.bankAccounts = f.accounts.map((a) => ({ ...a }));
  f.bankRows = [];
  return f;
}

// Runs `steps` on the dashboard of the seeded ledger, its rows drawn, and closes the window.
async function onDashboard(steps) {
  const backend = new h.FakeBackend();
  const f = seed(backend);
  const app = await enter({ backend });
  try {
    await app.page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
    await steps({ page: app.page, backend, f });
  } finally {
    await app.close();
  }
}

describe('the Review badge', () => {
  it('is recounted after Connect, after Sync and after hiding or showing an account', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      const f = financeOf(backend);
      await connect(page);
      await waitShown(page, 'finance-dashboard');
      await page.waitForFunction((want) => document.getElementById('review-badge').textContent === want, unreviewed(f));
      assert.equal(await badge(page), unreviewed(f));

      const today = Math.floor(Date.now() / 1000) - 30;
      const account = f.accounts[0].id;
      f.bankRows = [...f.bankRows, ...['n1', 'n2', 'n3'].map((id, i) =>
        ledgerRow({ id, account_id: account, posted: today - i, amount: '-1.00', description: `NEW ${id}` }))];
      const before = Number(await badge(page));
      await page.click('#btn-sync-finances');
      await waitToast(page, 'Synced! 3 new transactions');
      assert.equal(await badge(page), String(before + 3));

      const ofAccount = f.rows.filter((r) => r.account_id === account && !r.reviewed).length;
      await page.click('.btn-nav[data-view="accounts"]');
      await page.hover(`.fin-account-row[data-id="${account}"]`);
      await page.click(`.fin-account-row[data-id="${account}"] .fin-account-hide-btn`);
      await page.waitForFunction((want) => document.getElementById('review-badge').textContent === want, String(before + 3 - ofAccount));
      assert.equal(await badge(page), unreviewed(f));
      await page.click('.btn-nav[data-view="accounts"]');
      await page.click(`.fin-account-row[data-id="${account}"] .fin-account-show-btn`);
      await page.waitForFunction((want) => document.getElementById('review-badge').textContent === want, String(before + 3));
    } finally {
      await app.close();
    }
  });
});

describe('failures', () => {
  it('show in the error style and are stored as errors; a notice of sample data keeps the default style', async () => {
    await onDashboard(async ({ page, backend, f }) => {
      const cases = [
        ['a refused category', 'Category already exists', async () => {
          await page.click('.btn-nav[data-view="categories"]');
          await page.fill('#new-category-input-panel', 'Shopping');
          await page.press('#new-category-input-panel', 'Enter');
        }],
        ['a failed category write', 'Error adding category', async () => {
          backend.failNext('upsert_custom_category', 'Database error: disk I/O error');
          await page.fill('#new-category-input-panel', 'Pets');
          await page.press('#new-category-input-panel', 'Enter');
        }],
        ['a failed account write', 'Error updating account', async () => {
          backend.failNext('set_account_hidden', 'Database error: disk I/O error');
          await page.click('.btn-nav[data-view="accounts"]');
          await page.hover('.fin-account-row[data-id="CRD"]');
          await page.click('.fin-account-row[data-id="CRD"] .fin-account-hide-btn');
        }],
        ['a failed sync', 'Sync failed: Fetch failed with status 500', async () => {
          f.syncFails = 'Fetch failed with status 500';
          await page.click('#btn-sync-finances');
        }],
      ];
      for (const [what, message, act] of cases) {
        await act();
        await waitToast(page, message);
        assert.deepEqual(await toastSeen(page), { text: message, error: true, stored: true }, what);
      }
    });

    const fresh = await enter();
    try {
      fresh.backend.failNext('simplefin_fetch_accounts', 'Request failed: Could not resolve host');
      await fresh.page.click('#btn-see-example');
      await waitToast(fresh.page, 'Using simulated data (demo unavailable)');
      assert.deepEqual(await toastSeen(fresh.page), { text: 'Using simulated data (demo unavailable)', error: false, stored: false });
    } finally {
      await fresh.close();
    }
  });

  it('a Clear & Resync whose connection check fails says so instead of "Transactions cleared"', async () => {
    await onDashboard(async ({ page, backend }) => {
      await page.click('#btn-menu');
      await page.click('#menu-settings');
      await waitShown(page, 'modal-settings');
      // The clearing succeeds; the question whether a bank is connected then fails.
      backend.failNext('is_simplefin_connected', 'Database error: disk I/O error');
      await page.click('#btn-clear-transactions');
      await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Error clearing transactions: '));
      assert.deepEqual(await toastSeen(page), { text: 'Error clearing transactions: Database error: disk I/O error', error: true, stored: true });
      assert.equal(await text(page, '#btn-clear-transactions'), 'Clear & Resync Transactions');
    });
  });
});

describe('categories over example data', () => {
  it('are added, renamed, hidden and deleted in the ledger at once, one command each', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      const f = financeOf(backend);
      await page.click('#btn-see-example');
      await waitShown(page, 'fin-example-banner');
      await page.click('.btn-nav[data-view="categories"]');
      const input = '#new-category-input-panel';
      await page.fill(input, 'Pets');
      await page.press(input, 'Enter');
      const row = (name) => page.locator(`#category-list-panel .category-item:has(> .category-item-name[data-name="${name}"])`);
      await row('Pets').waitFor();
      await page.fill(input, 'Garden');
      await page.press(input, 'Enter');
      await row('Garden').hover();
      await row('Garden').locator('.category-edit').click();
      await page.fill('#category-list-panel .category-inline-edit', 'Yard');
      await page.press('#category-list-panel .category-inline-edit', 'Enter');
      await waitToast(page, 'Category renamed');
      await row('Travel - Hotels').hover();
      await row('Travel - Hotels').locator('.category-delete').click();
      await waitToast(page, 'Category hidden');
      await row('Yard').hover();
      await row('Yard').locator('.category-delete').click();
      await waitToast(page, 'Category deleted');
      assert.deepEqual(f.writes.map((w) => [w.name, w.args]), [
        ['upsert_custom_category', { name: 'Pets', color: null, sortOrder: 0, parentName: null }],
        ['upsert_custom_category', { name: 'Garden', color: null, sortOrder: 1, parentName: null }],
        ['rename_category', { oldName: 'Garden', newName: 'Yard' }],
        ['hide_category', { name: 'Travel - Hotels' }],
        ['delete_custom_category', { name: 'Yard' }],
      ]);
      assert.deepEqual([f.custom.map((c) => c.name), f.hidden], [['Pets'], ['Travel - Hotels']]);
    } finally {
      await app.close();
    }
  });
});

describe('the review queue', () => {
  it('closes on a click on its backdrop, takes a category pick while Mark reviewed is pending, and saves a repeated tag once', async () => {
    await onDashboard(async ({ page, backend, f }) => {
      await page.click('#btn-review-transactions');
      await waitShown(page, 'modal-review-queue');
      // A click inside the dialog keeps it; one on the backdrop closes it.
      await page.click('#review-tx-merchant');
      assert.equal(await page.$eval('#modal-review-queue', (m) => m.classList.contains('hidden')), false);
      await page.mouse.click(5, 5);
      await waitHidden(page, 'modal-review-queue');

      await page.click('#btn-review-transactions');
      await waitShown(page, 'modal-review-queue');
      const first = await text(page, '#review-tx-merchant');
      const release = backend.hold('set_transaction_reviewed');
      await page.click('#btn-review-mark');
      await page.fill('#review-tx-category-input', 'groc');
      await page.press('#review-tx-category-input', 'Enter');
      await page.waitForFunction(() => document.getElementById('review-tx-category-current').textContent === 'Shopping - Groceries');
      assert.deepEqual(f.writes.at(-1).name, 'set_transaction_category');
      release();
      await page.waitForFunction((m) => document.getElementById('review-tx-merchant').textContent !== m, first);

      f.writes.length = 0;
      for (let i = 0; i < 2; i++) {
        await page.click('#review-tx-add-tag');
        await page.fill('#review-tx-tag-input', 'Trip');
        await page.press('#review-tx-tag-input', 'Enter');
      }
      await page.waitForFunction(() => document.querySelectorAll('#review-tx-tags .review-tx-tag').length === 1);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
      assert.deepEqual(f.writes.map((w) => [w.name, w.args.tags]), [['set_transaction_tags', ['trip']]]);
    });
  });
});

describe('the monthly chart', () => {
  it('has its container\'s size when the finance content is shown after a reload done while the vault showed', () => onDashboard(async ({ page }) => {
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    // The lock and unlock while the vault shows: the finance load draws into a hidden content.
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    await h.typePin(page, 'unlock-pin', '10101');
    await h.waitForScreen(page, 'screen-main');
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg') !== null);
    // The view's delayed resize (100 ms after drawing) falls while the content is hidden too.
    await page.waitForTimeout(250);
    await page.click('.mode-toggle-btn[data-mode="finance"]');
    // Drawn into a container without a size, the chart took a width of 100 px.
    const sizes = () => page.$eval('#fin-bar-container', (c) => {
      const box = (e) => [Math.round(e.getBoundingClientRect().width), Math.round(e.getBoundingClientRect().height)];
      return { container: box(c), chart: box(c.querySelector('svg')) };
    });
    await page.waitForFunction(() => {
      const c = document.getElementById('fin-bar-container');
      return c.querySelector('svg').getBoundingClientRect().width === c.getBoundingClientRect().width;
    }, null, { timeout: 2000 }).catch(() => {});
    const seen = await sizes();
    assert.ok(seen.container[0] > 300 && seen.container[1] >= 280, JSON.stringify(seen));
    assert.deepEqual(seen.chart, seen.container);
  }));

  it('is warmed while the PIN is checked, once a page load, in an element outside the document that is then ended', () => onDashboard(async ({ page }) => {
    await page.evaluate(() => {
      const library = window.echarts;
      const init = library.init.bind(library);
      window.charts = [];
      library.init = (dom, theme, options) => {
        const chart = init(dom, theme, options);
        const seen = { inDocument: dom.isConnected, ended: false };
        window.charts.push(seen);
        const dispose = chart.dispose.bind(chart);
        chart.dispose = () => {
          seen.ended = true;
          dispose();
        };
        return chart;
      };
    });
    for (let i = 0; i < 2; i++) {
      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
      await h.typePin(page, 'unlock-pin', '10101');
      await h.waitForScreen(page, 'screen-main');
      await page.waitForFunction(() => document.querySelector('#fin-bar-container svg') !== null);
    }
    await page.waitForFunction(() => window.charts.some((c) => !c.inDocument && c.ended));
    const charts = await page.evaluate(() => window.charts);
    assert.deepEqual(charts.filter((c) => !c.inDocument), [{ inDocument: false, ended: true }], JSON.stringify(charts));
    // The dashboard's own charts: each ended by the lock that followed it but the last.
    const drawn = charts.filter((c) => c.inDocument);
    assert.ok(drawn.length >= 2, JSON.stringify(charts));
    assert.deepEqual(drawn.map((c) => c.ended), [...drawn.slice(1).map(() => true), false]);
    assert.equal(await page.$$eval('body svg', (all) => all.filter((e) => !e.closest('#fin-bar-container') &&
        e.closest('[_echarts_instance_]')).length), 0);
  }));
});

describe('the build\'s switch for sample data', () => {
  it('fills the finance lists with generated records when set up with the switch on, and leaves them empty when off', async () => {
    for (const on of [false, true]) {
      const backend = new h.FakeBackend();
      const app = await h.startApp(server, { backend, beforeLoad: async (page) => {
        if (!on) return;
        await page.route('**/core/config.js', async (route) => {
          const response = await route.fetch();
          const body = (await response.text()).replace('SIMULATE_TRANSACTIONS: false', 'SIMULATE_TRANSACTIONS: true');
          await route.fulfill({ response, body });
        });
      } });
      try {
        await h.waitForScreen(app.page, 'screen-setup');
        const state = await app.page.evaluate(async () => {
          const { fin } = await import('/finance/ledger.js');
          return { accounts: fin.financeAccounts.length, transactions: fin.financeTransactions.length, connected: fin.hasConnectedAccounts };
        });
        assert.equal(state.connected, on);
        assert.equal(state.accounts > 0 && state.transactions > 0, on, JSON.stringify(state));
      } finally {
        await app.close();
      }
    }
  });
});

describe('a claim that cannot reach the bank-data service', () => {
  it('shows its error without the claim URL\'s path, which is the setup token', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      financeOf(backend).claimFails = true;
      await connect(page, Buffer.from('https://127.0.0.1:1/claim/x').toString('base64'));
      await page.waitForFunction(() => document.getElementById('connect-error').textContent !== '');
      const shown = await text(page, '#connect-error');
      assert.equal(shown, 'Failed to claim token: error sending request for url (https://127.0.0.1:1)');
      assert.doesNotMatch(shown, /claim\/|\/x\b/);
    } finally {
      await app.close();
    }
  });
});

describe('the bank-data service\'s web site', () => {
  it('is one address behind the Connect dialog\'s link and both links of How It Works, the first showing its domain', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      await page.click('#btn-how-it-works');
      await waitShown(page, 'modal-how-it-works');
      assert.equal(await text(page, '#link-simplefin'), 'bridge.simplefin.org');
      await page.click('#link-simplefin');
      await page.click('#link-simplefin-cta');
      await page.click('#btn-close-how-it-works');
      await page.click('#btn-connect-account');
      await page.click('#link-simplefin-connect');
      await page.waitForFunction(() => true);
      const deadline = Date.now() + 5000;
      while ((backend.opened?.length ?? 0) < 3 && Date.now() < deadline) await page.evaluate(() => 0);
      assert.deepEqual(backend.opened, Array(3).fill('https://bridge.simplefin.org'));
    } finally {
      await app.close();
    }
  });
});
