// The Vault Statistics dialog: storage, documents and the finance figures. Every reload
// refreshes the figures, so they are current whenever the dialog opens.
import {formatFileSize} from '../core/format.js';
import {invoke} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {driveUsage} from './usage.js';

const NO_VALUE = '--';
const FIGURES = ['stat-vault-size', 'stat-drive-free', 'stat-drive-total', 'stat-doc-count', 'stat-notes-count',
  'stat-files-count', 'stat-total-file-size', 'stat-last-modified', 'stat-finance-accounts',
  'stat-finance-transactions'];

let financeLink = null;
let session = 0;

const set = (id, text) => {
  document.getElementById(id).textContent = text;
};

export function updateStatsDisplay(stats) {
  set('stat-vault-size', formatFileSize(stats.vault_size_on_disk));
  set('stat-drive-free', formatFileSize(stats.drive_free_space));
  set('stat-drive-total', formatFileSize(stats.drive_total_space));
  set('stat-doc-count', String(stats.document_count));
  set('stat-notes-count', String(stats.notes_count));
  set('stat-files-count', String(stats.files_count));
  set('stat-total-file-size', formatFileSize(stats.total_file_size));
  const modifiedRow = document.getElementById('stat-modified-row');
  if (stats.last_modified === null || stats.last_modified === undefined) {
    modifiedRow.classList.add('hidden');
  } else {
    set('stat-last-modified', new Date(stats.last_modified).toLocaleDateString());
    modifiedRow.classList.remove('hidden');
  }
  const {accounts, transactions} = financeLink ? financeLink.counts() : {accounts: 0, transactions: 0};
  set('stat-finance-accounts', String(accounts));
  set('stat-finance-transactions', String(transactions));
  document.getElementById('stats-finance-section').classList.toggle('hidden', !(accounts > 0 || transactions > 0));
  const usage = driveUsage(stats);
  if (usage) {
    const fill = document.getElementById('drive-usage-fill');
    fill.style.width = usage.width;
    fill.classList.remove('warning', 'danger');
    if (usage.level) fill.classList.add(usage.level);
  }
}

// Never fails; a failure keeps the figures shown.
export async function loadStats() {
  const mark = session;
  try {
    const stats = await invoke('get_vault_stats');
    if (mark === session) updateStatsDisplay(stats);
  } catch (e) {
    console.error('Failed to load stats:', e);
  }
}

// The lock: the figures go back to "--" and an answer still on its way is dropped.
export function clearStats() {
  session++;
  for (const id of FIGURES) set(id, NO_VALUE);
  document.getElementById('stats-finance-section').classList.add('hidden');
  const fill = document.getElementById('drive-usage-fill');
  fill.style.width = '0%';
  fill.classList.remove('warning', 'danger');
  document.getElementById('modal-stats').classList.add('hidden');
}

export function initStats({financeLink: link} = {}) {
  financeLink = link ?? null;
  const modal = document.getElementById('modal-stats');
  const hide = () => modal.classList.add('hidden');
  document.getElementById('btn-stats').addEventListener('click', () => {
    loadStats();
    showDialog(modal);
  });
  document.getElementById('btn-close-stats').addEventListener('click', hide);
  closeOnBackdrop(modal, hide);
}
