// The set-up screen of a first start and the unlock screen of a returning user. What the areas
// load once the vault is open joins through core/session.js.
import {invoke} from '../core/host.js';
import {unlockedSession} from '../core/session.js';
import {PIN_LENGTH, createPinInput} from './pin-input.js';
import {focusWhenShown, screenElement, showScreen} from './screens.js';

function showError(element, text) {
  element.textContent = text;
  element.classList.remove('hidden');
}

// The areas' reloads and timers run first; their failures never stop the way to the main
// screen.
async function enterMainScreen() {
  await unlockedSession();
  showScreen('main');
}

// The terms link must never navigate; `openTerms` shows the terms over the screen.
function wireTermsLink(id, openTerms) {
  document.getElementById(id).addEventListener('click', (e) => {
    e.preventDefault();
    if (openTerms) openTerms();
  });
}

export function initSetupScreen({openTerms} = {}) {
  let pin1Value = '';
  let pin2Value = '';
  const button = document.getElementById('btn-create-pin');
  const error = document.getElementById('setup-error');
  const updateButton = () => {
    button.disabled = !(pin1Value.length === PIN_LENGTH && pin2Value.length === PIN_LENGTH);
  };

  // The PIN typed to the end of row 1 goes on into row 2, as a person types it twice in a row;
  // a digit changed elsewhere in a full row 1 leaves the focus where it is.
  const firstRow = createPinInput(document.getElementById('setup-pin-1'), (pin, byLastBox) => {
    pin1Value = pin;
    updateButton();
    if (byLastBox) confirmRow.focusFirstBox();
  });
  const confirmRow = createPinInput(document.getElementById('setup-pin-2'), (pin) => {
    pin2Value = pin;
    updateButton();
  });
  focusWhenShown('setup', firstRow);

  // Enter in either row, with both rows full, is a press of the button (which ignores it while
  // disabled).
  for (const id of ['setup-pin-1', 'setup-pin-2']) {
    document.getElementById(id).addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (firstRow.getPin().length === PIN_LENGTH && confirmRow.getPin().length === PIN_LENGTH) button.click();
    });
  }

  button.addEventListener('click', async () => {
    error.classList.add('hidden');
    if (pin1Value !== pin2Value) {
      showError(error, 'PINs do not match');
      confirmRow.shake();
      confirmRow.clear();
      pin2Value = '';
      updateButton();
      return;
    }
    button.disabled = true;
    button.textContent = 'Creating...';
    try {
      await invoke('setup_pin', {pin: pin1Value});
    } catch (e) {
      showError(error, String(e));
      button.disabled = false;
      button.textContent = 'Create PIN';
      return;
    }
    await enterMainScreen();
    // The screen is not shown again in this run: the PIN leaves the page with it.
    firstRow.clear();
    confirmRow.clear();
    pin1Value = '';
    pin2Value = '';
  });

  wireTermsLink('tos-link-setup', openTerms);
}

// `whileChecking()` runs while the back end checks an entered PIN (the page is idle then).
export function initUnlockScreen({openTerms, whileChecking = () => {}} = {}) {
  const screen = screenElement('unlock');
  const error = document.getElementById('unlock-error');
  const status = document.getElementById('unlock-status');

  const row = createPinInput(document.getElementById('unlock-pin'), async (pin) => {
    error.classList.add('hidden');
    status.classList.remove('hidden');
    // Its work starts in a later task, once the check is on its way.
    whileChecking();
    let ok;
    try {
      ok = await invoke('verify_pin', {pin});
    } catch (e) {
      status.classList.add('hidden');
      showError(error, String(e));
      row.clear();
      return;
    }
    if (ok === true) {
      await enterMainScreen();
      return;
    }
    status.classList.add('hidden');
    showError(error, 'Invalid PIN');
    row.shake();
    row.clear();
  });
  focusWhenShown('unlock', row);

  // Whatever the last attempt left on screen, a returning user starts from an empty row.
  new MutationObserver(() => {
    if (screen.classList.contains('hidden')) return;
    row.clear();
    error.classList.add('hidden');
    status.classList.add('hidden');
  }).observe(screen, {attributes: true, attributeFilter: ['class']});

  wireTermsLink('tos-link-unlock', openTerms);
}

