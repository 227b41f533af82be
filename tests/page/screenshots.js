// Pictures of every screen and widget of the page in both looks, for a person to check by eye
// (run by scripts/screenshots; a script, not a test: it checks nothing but that each step
// comes). They go to PAGE_SHOTS_DIR, or to a new temporary folder, never into the repository.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

// Borders, halos and the toast ease in; a picture taken mid-way shows a state no one sees. So
// each waits until the finite animations and transitions have ended (an endless spinner does
// not count).
async function shoot(page, theme, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) =>
    a.effect?.getComputedTiming().endTime === Infinity || a.playState !== 'running'));
  await page.screenshot({ path: path.join(SHOTS, `${theme}-${name}.png`) });
}

// One start in the look `theme`: the loading, set-up, unlock and main screens with their widgets.
async function walk(server, theme) {
  const backend = new h.FakeBackend();
  const release = backend.hold('check_vault_exists');
  const app = await h.startApp(server, { backend, colorScheme: theme, pageHook: true });
  const { page } = app;
  try {
    await page.waitForFunction(() => !!document.querySelector('#setup-pin-1 input'));
    await shoot(page, theme, '1-loading');
    release();

    await h.waitForScreen(page, 'screen-setup');
    await h.waitForFocus(page, 'setup-pin-1', 0);
    await shoot(page, theme, '2-setup');
    await page.keyboard.type('12345');
    await h.typePin(page, 'setup-pin-2', '12');
    await shoot(page, theme, '3-setup-typing');
    await page.keyboard.type('399');
    await page.click('#btn-create-pin');
    await page.waitForFunction(() => !document.getElementById('setup-pin-2').classList.contains('shake'));
    await shoot(page, theme, '4-setup-mismatch');

    await page.keyboard.type('12345');
    await page.click('#btn-create-pin');
    await h.waitForScreen(page, 'screen-main');
    await shoot(page, theme, '5-main');

    await page.evaluate(() => {
      window.__page.showToast('Imported 3 files');
      window.__page.showToast('Sync failed: <b>bank</b> unreachable', 'error');
    });
    await shoot(page, theme, '6-main-toast');
    await page.click('#btn-notifications');
    await shoot(page, theme, '7-main-notifications');
    await page.click('#btn-menu');
    await page.hover('#menu-settings');
    await shoot(page, theme, '8-main-menu');
    await page.mouse.click(700, 600);
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await page.evaluate(() => { window.__page.showPrompt('Rename document', 'Tax return 2024.pdf'); });
    await shoot(page, theme, '9-prompt');
    await page.click('#btn-cancel-prompt');
    backend.failNext('lock_vault', 'IO error: No space left on device');
    await page.click('#btn-lock');
    await page.waitForSelector('#modal-lock-unsaved:not(.hidden)');
    await shoot(page, theme, '9-lock-refused');
    await page.click('#btn-cancel-lock-unsaved');

    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    await h.waitForFocus(page, 'unlock-pin', 0);
    await shoot(page, theme, '10-unlock');
    await page.keyboard.type('99999');
    await page.waitForSelector('#unlock-error:not(.hidden)');
    await page.waitForFunction(() => !document.getElementById('unlock-pin').classList.contains('shake'));
    await page.keyboard.type('12');
    await shoot(page, theme, '11-unlock-invalid');
    const hold = backend.hold('verify_pin');
    await page.keyboard.type('345');
    await page.waitForSelector('#unlock-status:not(.hidden)');
    await shoot(page, theme, '12-unlock-verifying');
    hold();
    await h.waitForScreen(page, 'screen-main');
  } finally {
    await app.close();
  }
}

// Long and hostile texts: an 80-character tag, 160-character titles and merchants without a
// space, markup and right-to-left text, in every finance view and dialog and in the vault.
const LONG_TAG = 'warranty-' + 'w'.repeat(71);
const LONG_TITLE = 'Scan_' + 'QWERTYUIOP'.repeat(15) + '.png';
const MARKUP = '<img src=x onerror="window.__ran=1"><b>bold</b>';
const RTL = 'קבלה על תשלום — إيصال الدفع';
const PNG_1x1 = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

function seedLongTexts(backend) {
  const { financeOf, ledgerRow, ledgerAccount } = h.finance;
  const f = financeOf(backend);
  const today = Math.floor(Date.now() / 1000) - 60;
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: `Checking ${'M'.repeat(150)}`, institution_name: RTL, balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: MARKUP, institution_name: 'Card Co', balance: '-312.40', is_hidden: true }),
  ];
  f.rows = Array.from({ length: 30 }, (_, i) => ledgerRow({
    id: `r${i}`, account_id: 'CHK', posted: today - i * 5 * 3600, amount: i % 7 === 3 ? '1200.00' : `-${(i + 1) * 3}.40`,
    description: [`${'PAYMENT'.repeat(23)}`, MARKUP, RTL][i % 3] + (i > 2 ? ` ${i}` : ''),
    tags: i === 0 ? [LONG_TAG, MARKUP, RTL] : [], category: i % 5 === 0 ? `Custom ${'C'.repeat(60)}` : null,
  }));
  f.custom = [{ name: `Custom ${'C'.repeat(60)}`, parent: null }, { name: MARKUP, parent: null }, { name: RTL, parent: null }];
  backend.seedDocuments([
    { title: LONG_TITLE, file: 'scan.png', mime: 'image/png', bytes: PNG_1x1, tags: [LONG_TAG, RTL] },
    { title: MARKUP, content: `${MARKUP}\n${RTL}`, tags: [MARKUP] },
    { title: RTL, content: 'x', tags: ['short'] },
  ]);
}

async function walkLongTexts(server, theme, [width, height]) {
  const backend = new h.FakeBackend();
  seedLongTexts(backend);
  const app = await h.startApp(server, { backend, colorScheme: theme });
  const { page } = app;
  const name = (n) => `long-${width}x${height}-${n}`;
  const modal = async (id, n, close) => {
    await page.waitForSelector(`#${id}:not(.hidden)`);
    await shoot(page, theme, name(n));
    await page.click(close);
    await page.waitForSelector(`#${id}`, { state: 'hidden' });
  };
  try {
    await page.setViewportSize({ width, height });
    await h.setUpPin(page, '13579');
    await page.click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length >= 30);
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg path') !== null);
    await shoot(page, theme, name('1-transactions'));
    await page.$eval('#fin-view-spending', (v) => { v.scrollTop = v.scrollHeight; });
    await shoot(page, theme, name('2-transactions-chart'));
    await page.click('.btn-nav[data-view="categories"]');
    await shoot(page, theme, name('3-categories'));
    await page.click('.btn-nav[data-view="accounts"]');
    await page.hover('.fin-account-row');
    await shoot(page, theme, name('4-accounts'));
    await page.click('.btn-nav[data-view="spending"]');
    await page.$eval('#fin-view-spending', (v) => { v.scrollTop = 0; });
    await page.click('.fin-tx-compact');
    await page.waitForSelector('#modal-transaction:not(.hidden)');
    await shoot(page, theme, name('5-transaction'));
    await page.click('#btn-manage-categories');
    await modal('modal-categories', '6-manage-categories', '#btn-close-categories');
    await page.click('#btn-close-transaction');
    await page.click('#btn-review-transactions');
    await modal('modal-review-queue', '7-review-queue', '#btn-close-review-queue');

    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await page.waitForSelector('#document-list .document-card:not([hidden])');
    await page.hover('#document-list .document-card .btn-action-danger');
    await shoot(page, theme, name('8-vault'));
    await page.click('#document-list .document-card .btn-action[data-action="tag"]');
    await page.keyboard.type('w');
    await shoot(page, theme, name('9-vault-tag-field'));
    await page.keyboard.press('Escape');
    await page.locator('#document-list .document-card .title', { hasText: 'QWERTY' }).click();
    await page.waitForSelector('#modal-preview:not(.hidden)');
    await page.fill('#preview-tag-input', 'w');
    await modal('modal-preview', '10-preview', '#btn-close-preview');
    await page.locator('#document-list .document-card .title', { hasText: 'bold' }).click();
    await modal('modal-editor', '11-note-editor', '#btn-close-editor');
    await page.click('#btn-menu');
    await page.click('#menu-settings');
    await modal('modal-settings', '12-settings', '#btn-close-settings');
    await page.click('#btn-stats');
    await modal('modal-stats', '13-stats', '#btn-close-stats');
    await page.click('#btn-menu');
    await page.click('#menu-about');
    await page.waitForSelector('#modal-about:not(.hidden)');
    await shoot(page, theme, name('14-about'));
    await page.click('#link-terms');
    await modal('modal-terms', '15-terms', '#btn-close-terms');
    if (await page.isVisible('#modal-about')) await page.click('#btn-close-about');
    await page.click('#btn-menu');
    await page.click('#menu-about');
    await page.click('#link-privacy');
    await modal('modal-privacy', '16-privacy', '#btn-close-privacy');
    if (await page.isVisible('#modal-about')) await page.click('#btn-close-about');
    await page.click('.mode-toggle-btn[data-mode="finance"]');
    await page.click('#btn-sync-finances');
    await page.evaluate(() => document.getElementById('modal-how-it-works').classList.remove('hidden'));
    await modal('modal-how-it-works', '17-how-it-works', '#btn-close-how-it-works');
    if (await page.evaluate(() => window.__ran)) throw new Error('hostile text ran');
  } finally {
    await app.close();
  }
}

async function main() {
  const server = await h.startServer();
  try {
    await Promise.all(['dark', 'light'].map((theme) => walk(server, theme)));
    for (const size of [[1400, 900], [800, 600]]) {
      await Promise.all(['dark', 'light'].map((theme) => walkLongTexts(server, theme, size)));
    }
  } finally {
    server.close();
  }
  console.log(`screenshots in ${SHOTS}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
