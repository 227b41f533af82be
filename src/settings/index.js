// The Settings dialog (theme, automatic tagging, the update check, Clear & Resync) and the
// page's copy of the back end's settings record; the statistics dialog lives in stats.js.
//
// initSettings({financeLink, checkForAppUpdates}) takes the finance area's link for Clear &
// Resync and the update area's check, both handed over by main.js.
import {onEscapeClose} from '../core/escape.js';
import {invoke} from '../core/host.js';
import {afterLock} from '../core/session.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {setTheme, storedTheme} from '../ui/theme.js';
import {showToast} from '../ui/toast.js';
import {clearStats, initStats, loadStats} from './stats.js';

export {initStats, loadStats};

const FALLBACK_SETTINGS = Object.freeze({auto_tagging_enabled: true});
const CLEAR_LABEL = 'Clear & Resync Transactions';
const CLEAR_QUESTION = 'Are you sure you want to clear all transaction data? This will delete all accounts and ' +
    'transactions, then resync from SimpleFIN.';

let cachedSettings = null;
// Counts the locks: an answer to a question asked before one (the back end, locked meanwhile,
// answers it with its refusal) neither fills the emptied record nor opens the dialog.
let locks = 0;

// Never fails: without an answer the page goes on with automatic tagging on.
export async function loadSettings() {
  const mark = locks;
  let loaded;
  try {
    loaded = await invoke('get_settings');
  } catch (e) {
    console.error('Failed to load settings:', e);
    loaded = {...FALLBACK_SETTINGS};
  }
  if (mark === locks) cachedSettings = loaded;
}

const modal = () => document.getElementById('modal-settings');
const toggle = () => document.getElementById('auto-tagging-toggle');

export async function openSettingsModal() {
  const mark = locks;
  await loadSettings();
  if (mark !== locks) return;
  const theme = storedTheme();
  for (const radio of document.querySelectorAll('input[name="theme"]')) radio.checked = radio.value === theme;
  toggle().checked = cachedSettings.auto_tagging_enabled === true;
  showDialog(modal());
}

// Set while a close is sending the record.
let closing = false;

// ×, the backdrop and Escape send the record back on every close, changed or not: the switch
// shows as applied, as the theme buttons beside it are. The dialog stays until the answer, and
// a second close meanwhile (Escape held down) sends nothing more.
async function closeSettingsModal() {
  if (closing) return;
  closing = true;
  const settings = {...(cachedSettings ?? FALLBACK_SETTINGS), auto_tagging_enabled: toggle().checked};
  const mark = locks;
  try {
    await invoke('update_settings', {settings});
    if (mark === locks) cachedSettings = settings;
  } catch (e) {
    console.error('Failed to save settings:', e);
  }
  hideSettings();
}

function hideSettings() {
  closing = false;
  modal().classList.add('hidden');
}

async function clearAndResync(e, financeLink) {
  e.preventDefault();
  e.stopPropagation();
  if (!confirm(CLEAR_QUESTION)) return;
  const button = document.getElementById('btn-clear-transactions');
  button.disabled = true;
  button.textContent = 'Clearing...';
  // A step that fails once the vault was locked meanwhile says nothing over the unlock screen:
  // its failure is the lock's doing.
  const mark = locks;
  try {
    await invoke('clear_all_transactions');
    financeLink.clearFinanceLists();
    financeLink.renderFinanceDashboard();
    const connected = await financeLink.refreshConnection();
    if (connected) {
      button.textContent = 'Syncing...';
      const result = await financeLink.syncSimpleFinData();
      financeLink.renderFinanceDashboard();
      showToast(`Cleared and resynced ${result.transactions_added} transactions`);
    } else {
      showToast('Transactions cleared');
    }
  } catch (err) {
    console.error('Failed to clear transactions:', err);
    if (mark === locks) showToast('Error clearing transactions: ' + err, 'error');
  } finally {
    button.disabled = false;
    button.textContent = CLEAR_LABEL;
  }
}

export function initSettings({financeLink, checkForAppUpdates} = {}) {
  for (const radio of document.querySelectorAll('input[name="theme"]')) {
    radio.addEventListener('change', () => {
      if (radio.checked) setTheme(radio.value);
    });
  }
  document.getElementById('btn-close-settings').addEventListener('click', closeSettingsModal);
  closeOnBackdrop(modal(), closeSettingsModal);
  onEscapeClose('modal-settings', closeSettingsModal);
  document.getElementById('btn-check-for-updates').addEventListener('click', () => {
    if (checkForAppUpdates) checkForAppUpdates({announce: true});
  });
  document.getElementById('btn-clear-transactions').addEventListener('click', (e) => clearAndResync(e, financeLink));
  afterLock(() => {
    locks++;
    cachedSettings = null;
    hideSettings();
    clearStats();
  });
}
