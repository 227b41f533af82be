// The main screen's frame: the mode toggle between the finance and the vault content, and the
// lock button. What the areas empty on a lock joins through core/session.js.
import {onEscapeHide} from '../core/escape.js';
import {invoke} from '../core/host.js';
import {lockSession} from '../core/session.js';
import {closeOnBackdrop, showDialog} from './backdrop.js';
import {showScreen} from './screens.js';
import {showToast} from './toast.js';

// "finance" at load; a lock does not reset it.
let currentMode = 'finance';

function initModeToggle() {
  const buttons = document.querySelectorAll('.mode-toggle-btn');
  for (const button of buttons) {
    button.addEventListener('click', () => {
      const mode = button.dataset.mode;
      if (mode === currentMode) return;
      for (const other of buttons) other.classList.remove('active');
      button.classList.add('active');
      const vault = document.getElementById('content-vault');
      const finance = document.getElementById('content-finance');
      if (mode === 'vault') {
        vault.classList.remove('hidden');
        finance.classList.add('hidden');
      } else {
        vault.classList.add('hidden');
        finance.classList.remove('hidden');
      }
      currentMode = mode;
    });
  }
}

// Set while the question after a refused lock is open; answers it.
let answerLockQuestion = null;

const lockQuestion = () => document.getElementById('modal-lock-unsaved');

// The back end refused the lock because a change it could not save would be lost: shows its
// text and answers whether the person chose to lock anyway.
function askToLockAnyway(text) {
  if (answerLockQuestion) answerLockQuestion(false);
  document.getElementById('lock-unsaved-error').textContent = text;
  showDialog(lockQuestion());
  document.getElementById('btn-cancel-lock-unsaved').focus();
  return new Promise((resolve) => {
    answerLockQuestion = (lockAnyway) => {
      answerLockQuestion = null;
      lockQuestion().classList.add('hidden');
      resolve(lockAnyway);
    };
  });
}

function answerLock(lockAnyway) {
  if (answerLockQuestion) answerLockQuestion(lockAnyway);
}

// A refused lock leaves the vault open (the session starts again what it stopped); only the
// person's own choice locks it without the unsaved change.
async function lockVault() {
  try {
    await lockSession(() => invoke('lock_vault'));
  } catch (e) {
    if (!(await askToLockAnyway(String(e)))) return;
    try {
      await lockSession(() => invoke('lock_vault', {discardUnsaved: true}));
    } catch (again) {
      showToast('Failed to lock the vault: ' + again, 'error');
      return;
    }
  }
  showScreen('unlock');
}

export function initMainScreen() {
  initModeToggle();
  document.getElementById('btn-lock').addEventListener('click', lockVault);
  document.getElementById('btn-cancel-lock-unsaved').addEventListener('click', () => answerLock(false));
  document.getElementById('btn-confirm-lock-unsaved').addEventListener('click', () => answerLock(true));
  closeOnBackdrop(lockQuestion(), () => answerLock(false));
  onEscapeHide('modal-lock-unsaved', () => answerLock(false));
}
