// The way from the welcome state to bank data: the Connect Your Accounts dialog (claim a setup
// token, keep the access URL in the ledger, first sync) and the example data ("See example":
// the bank-data service's demo, or generated sample data when it cannot be reached).
import {SIMPLEFIN_SITE} from '../core/config.js';
import {openUrl} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {showToast} from '../ui/toast.js';
import {shownError} from './dashboard.js';
import {draw, fin, invoke, loader, sessionMark} from './ledger.js';
import {generateSimulatedData, parseSimpleFinData} from './records.js';

// The bank-data service's public demo: Base64 of its claim URL. Used only by "See example";
// never stored.
export const SIMPLEFIN_DEMO_TOKEN = 'aHR0cHM6Ly9iZXRhLWJyaWRnZS5zaW1wbGVmaW4ub3JnL3NpbXBsZWZpbi9jbGFpbS9kZW1v';

const byId = (id) => document.getElementById(id);

function openConnectModal() {
  showDialog(byId('modal-connect'));
  setTimeout(() => byId('simplefin-token').focus(), 100);
}

function resetConnectModal() {
  byId('simplefin-token').value = '';
  const error = byId('connect-error');
  error.textContent = '';
  error.classList.add('hidden');
  const button = byId('btn-submit-connect');
  button.disabled = false;
  button.textContent = 'Connect';
}

function closeConnectModal() {
  byId('modal-connect').classList.add('hidden');
  resetConnectModal();
}

function showConnectError(text) {
  const error = byId('connect-error');
  error.textContent = text;
  error.classList.remove('hidden');
}

// The access URL of a setup token: claimed once, then kept in memory (until the lock) so that
// a retry after a failed save or sync does not spend the single-use token again.
async function accessUrlFor(token, current) {
  if (fin.claimedAccess?.token === token) return fin.claimedAccess.accessUrl;
  const accessUrl = await invoke('simplefin_claim_token', {setupToken: token});
  if (current()) fin.claimedAccess = {token, accessUrl};
  return accessUrl;
}

async function handleConnect() {
  const token = byId('simplefin-token').value.trim();
  if (token === '') {
    showConnectError('Please enter your SimpleFIN setup token');
    return;
  }
  if (!token.startsWith('aHR0c')) {
    showConnectError('Invalid token format. The token should start with "aHR0c..."');
    return;
  }
  const button = byId('btn-submit-connect');
  button.disabled = true;
  button.textContent = 'Connecting...';
  byId('connect-error').classList.add('hidden');
  const current = sessionMark();
  let saved = false;
  try {
    const accessUrl = await accessUrlFor(token, current);
    if (!current()) return;
    await invoke('save_simplefin_token', {accessUrl});
    saved = true;
    fin.claimedAccess = null;
    if (!current()) return;
    const result = await loader.sync();
    if (!current()) return;
    closeConnectModal();
    fin.isSimpleFinConnected = true;
    draw.renderFinanceDashboard();
    const accounts = result?.accounts_synced ?? 0;
    const added = result?.transactions_added ?? 0;
    showToast(added > 0 ? `Connected! ${accounts} accounts, ${added} transactions` : `Connected ${accounts} accounts`);
  } catch (e) {
    console.error('SimpleFIN connection failed');
    if (!current()) return;
    if (saved) {
      // The bank is connected; only its first sync failed. The Sync buttons try again. Example
      // data on screen gives way to the person's ledger, as after any sync: the load ends
      // example mode together with the lists, so that example rows never show without their
      // banner (nor reach the ledger).
      closeConnectModal();
      showToast('Sync failed: ' + shownError(e), 'error');
      await loader.load();
      if (!current()) return;
      fin.isSimpleFinConnected = true;
      draw.renderFinanceDashboard();
      return;
    }
    showConnectError(shownError(e));
    button.disabled = false;
    button.textContent = 'Connect';
  }
}

// The demo's account set: its access URL claimed once per example session; when the claim
// fails, the demo's documented access URL (the claim URL without its "/claim/" step).
async function fetchSimpleFinData() {
  if (fin.simpleFinAccessUrl === null) {
    try {
      fin.simpleFinAccessUrl = await invoke('simplefin_claim_token', {setupToken: SIMPLEFIN_DEMO_TOKEN});
    } catch (e) {
      console.error('Demo claim failed:', e);
      fin.simpleFinAccessUrl = atob(SIMPLEFIN_DEMO_TOKEN).replace('/claim/', '/');
    }
  }
  return invoke('simplefin_fetch_accounts', {accessUrl: fin.simpleFinAccessUrl});
}

function showExample({financeAccounts, financeTransactions}) {
  fin.financeAccounts = financeAccounts;
  fin.financeTransactions = financeTransactions;
  fin.exampleHiddenTransactions = [];
  fin.hasConnectedAccounts = true;
  fin.isExampleMode = true;
  draw.updateReviewBadge();
}

async function handleSeeExample() {
  const button = byId('btn-see-example');
  button.disabled = true;
  button.textContent = 'Loading...';
  const current = sessionMark();
  try {
    const data = await fetchSimpleFinData();
    if (!current()) return;
    showExample(parseSimpleFinData(data, Date.now()));
    draw.renderFinanceDashboard();
  } catch (e) {
    console.error('Demo data unavailable:', e);
    if (!current()) return;
    showExample(generateSimulatedData(Date.now()));
    draw.renderFinanceDashboard();
    showToast('Using simulated data (demo unavailable)');
  } finally {
    button.disabled = false;
    button.textContent = 'See example';
  }
}

function returnToWelcome() {
  fin.isExampleMode = false;
  fin.financeAccounts = [];
  fin.hiddenAccounts = [];
  fin.financeTransactions = [];
  fin.exampleHiddenTransactions = [];
  fin.hasConnectedAccounts = false;
  fin.simpleFinAccessUrl = null;
  draw.updateReviewBadge();
  draw.switchFinanceView('spending');
  draw.renderFinanceDashboard();
}

// The lock's step. An answer of a claim, a save or a sync that comes after it is dropped (the
// kept access URL, the example data, the dialog's error line).
export function closeFinanceConnect() {
  closeConnectModal();
}

export function initConnect({openHowItWorks}) {
  byId('btn-connect-account').addEventListener('click', openConnectModal);
  byId('btn-how-it-works').addEventListener('click', () => openHowItWorks());
  byId('btn-see-example').addEventListener('click', handleSeeExample);
  byId('btn-return-welcome').addEventListener('click', returnToWelcome);
  byId('btn-close-connect').addEventListener('click', closeConnectModal);
  byId('btn-cancel-connect').addEventListener('click', closeConnectModal);
  closeOnBackdrop(byId('modal-connect'), closeConnectModal);
  byId('btn-submit-connect').addEventListener('click', handleConnect);
  byId('simplefin-token').addEventListener('keydown', (event) => {
    // A click, so that a disabled button (a claim under way) ignores it.
    if (event.key === 'Enter') byId('btn-submit-connect').click();
  });
  byId('link-simplefin-connect').addEventListener('click', (event) => {
    event.preventDefault();
    openUrl(SIMPLEFIN_SITE).catch((e) => console.error('Failed to open link:', e));
  });
}
