// The main screen's frame: the mode toggle between the finance and the vault content, and the
// lock button. What the areas empty on a lock joins through core/session.js.
import {invoke} from '../core/host.js';
import {lockSession} from '../core/session.js';
import {showScreen} from './screens.js';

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

async function lockVault() {
  await lockSession(() => invoke('lock_vault'));
  showScreen('unlock');
}

export function initMainScreen() {
  initModeToggle();
  document.getElementById('btn-lock').addEventListener('click', lockVault);
}
