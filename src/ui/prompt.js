// The one-field prompt dialog, in place of a text-input box the web view does not offer.
import {onEscapeHide} from '../core/escape.js';
import {afterLock} from '../core/session.js';
import {showDialog} from './backdrop.js';

// Set while the dialog is open; cancels that one opening.
let cancelActivePrompt = null;

// Opens the dialog; answers the field's text as it stands (empty text included) on OK or
// Enter, null on Cancel, on Escape in the field and on the page-wide Escape. Every opening
// answers once and only its own caller; a click on the backdrop does nothing.
export function showPrompt(title, defaultValue = '') {
  // A prompt still open answers null before this one takes the dialog over, so no caller is
  // left waiting.
  if (cancelActivePrompt) cancelActivePrompt();
  const modal = document.getElementById('modal-prompt');
  const input = document.getElementById('prompt-input');
  const ok = document.getElementById('btn-confirm-prompt');
  const cancel = document.getElementById('btn-cancel-prompt');
  document.getElementById('prompt-title').textContent = title;
  input.value = defaultValue;
  showDialog(modal);
  input.focus();
  input.select();

  return new Promise((resolve) => {
    const finish = (answer) => {
      modal.classList.add('hidden');
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      input.removeEventListener('keydown', onKey);
      cancelActivePrompt = null;
      resolve(answer);
    };
    const onOk = () => finish(input.value);
    const onCancel = () => finish(null);
    const onKey = (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(input.value);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(null);
      }
    };
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    input.addEventListener('keydown', onKey);
    cancelActivePrompt = onCancel;
  });
}

export function initPrompt() {
  const cancel = () => {
    if (cancelActivePrompt) cancelActivePrompt();
  };
  onEscapeHide('modal-prompt', cancel);
  // A question about a document (its title) does not stay open over the unlock screen.
  afterLock(cancel);
}
