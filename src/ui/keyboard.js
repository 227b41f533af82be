// The page's one keyboard shortcut: Escape hides the first visible dialog of the fixed order
// (core/escape.js), then closes the menu, whether or not a dialog was hidden.
import {pressEscape} from '../core/escape.js';
import {closeMenu} from './menu.js';

const isVisible = (id) => {
  const dialog = document.getElementById(id);
  return dialog !== null && !dialog.classList.contains('hidden');
};
const hide = (id) => document.getElementById(id).classList.add('hidden');

export function initKeyboardShortcuts() {
  // Bubbling on the document, so that a field's own Escape handling runs first.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    pressEscape(isVisible, hide);
    closeMenu();
  });
}
