// The monthly chart's money axis in the real window, on a dashboard of about $2,800 a month:
// each label as the web view drew it (the chart's SVG texts) and as the chart's own axis model
// gives it, from the bottom up, no two alike. Photographed in both looks into E2E_SHOTS_DIR or
// a new temporary folder. Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPage, Shots, PAGE_SKIP: skip } = require('../harness');
const { makeTestCa } = require('../test-ca');
const { startFakeBank, bankAccount } = require('../fake-bank');

const PIN = '86420';
// Noon of the tenth of the month `back` calendar months before this one, in seconds; this
// month's spending is an hour old.
function postedAt(back) {
  if (back === 0) return Math.floor(Date.now() / 1000) - 3600;
  const now = new Date();
  return Math.floor(new Date(now.getFullYear(), now.getMonth() - back, 10, 12).getTime() / 1000);
}
const MONTHS = [2800, 2650, 2900, 2750, 2810, 2700];

let shots;
let app;
let bank;

before(async () => {
  if (skip) return;
  shots = new Shots('finance-chart');
  const ca = makeTestCa(fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-ca-')));
  bank = await startFakeBank({ tls: ca });
  bank.accounts = [bankAccount('CHK', 'Everyday Checking', 'First Bank', '5120.00', MONTHS.map((amount, back) => ({
    id: `m${back}`, posted: postedAt(back), amount: `-${amount}.00`, description: 'HOUSEHOLD SPENDING' })))];
  app = await startPage({ env: { COFFERNOOK_TEST_CA_FILE: ca.caFile } });
});
after(async () => {
  await app?.close();
  await bank?.close();
  shots?.report('the monthly chart in the real window');
});

describe('the monthly chart in the real window', { skip }, () => {
  it('labels its money axis $0 to $3K in steps of $500 on a dashboard of about $2,800 a month', async () => {
    await app.setUpPin(PIN);
    await app.waitShown('finance-empty-state');
    await app.click('#btn-connect-account');
    await app.waitShown('modal-connect');
    await app.click('#simplefin-token');
    await app.type(bank.setupToken());
    await app.click('#btn-submit-connect');
    await app.waitShown('finance-dashboard');
    const drawn = () => app.script(() => {
      const container = document.getElementById('fin-bar-container');
      const texts = [...container.querySelectorAll('svg text')].filter((t) => t.textContent.startsWith('$'))
        .map((t) => [t.getBoundingClientRect().top, t.textContent]).sort((a, b) => b[0] - a[0]).map(([, label]) => label);
      // The chart is started a frame before its option is set: until then it has no model.
      const axis = globalThis.echarts?.getInstanceByDom(container)?.getModel()?.getComponent('yAxis')?.axis;
      return { texts, model: axis ? axis.getViewLabels().map((l) => l.formattedLabel) : null };
    });
    await app.waitFor(async () => {
      const now = await drawn();
      return now.texts.length > 0 && now.model !== null;
    }, 'the chart\'s axis labels');
    const want = ['$0', '$500', '$1K', '$1.5K', '$2K', '$2.5K', '$3K'];
    assert.deepEqual(await drawn(), { texts: want, model: want });
    await app.script(() => document.getElementById('fin-bar-container').scrollIntoView({ block: 'center' }));
    await shots.bothLooks(app, '1-money-axis');
  });
});
