// The page's one keyboard shortcut: Escape acts on the dialog drawn on top (core/escape.js),
// then closes the menu, whether or not a dialog was closed. And Tab stays in the dialog drawn
// on top.
import {pressEscape} from '../core/escape.js';
import {keepTabIn} from './backdrop.js';
import {closeMenu} from './menu.js';

// Dialogs share one stacking level, so the one latest in the document is drawn above the rest.
function topDialog() {
  const shown = document.querySelectorAll('.modal:not(.hidden)');
  return shown.length > 0 ? shown[shown.length - 1].id : null;
}

const hide = (id) => document.getElementById(id).classList.add('hidden');

export function initKeyboardShortcuts() {
  // The dialog on top as the key goes down, before any field has handled it; read again once
  // the key has bubbled back up, after the fields' own handling.
  let topAtPress = null;
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') topAtPress = topDialog();
  }, true);
  document.addEventListener('keydown', (e) => {
    // WebKitGTK names Shift+Tab's key "Unidentified" (the toolkit's ISO_Left_Tab); its code
    // is still the Tab key's.
    const tab = e.key === 'Tab' || e.code === 'Tab';
    if (!tab || e.defaultPrevented) return;
    const top = topDialog();
    if (top) keepTabIn(document.getElementById(top), e);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    pressEscape(topAtPress, topDialog(), hide);
    topAtPress = null;
    closeMenu();
  });
}
