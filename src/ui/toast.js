// The toast: one short text at the bottom of the window, above every dialog, for 2,500 ms by
// default, then a 300 ms fade. Each toast also goes into the notification list.
import {addNotification} from './notifications.js';

const TOAST_FADE_MS = 300;
let toastTimeout = null;
let toastHideTimeout = null;

// `type` "error" selects the error style; any other value the success style.
export function showToast(message, type = 'success', duration = 2500) {
  const toast = document.getElementById('toast');
  toast.textContent = message;
  toast.classList.remove('hidden', 'toast-error', 'toast-success');
  toast.classList.add(type === 'error' ? 'toast-error' : 'toast-success');
  // Without a layout between the two class changes the slide-in would not start again.
  void toast.offsetWidth;
  toast.classList.add('show');
  clearTimeout(toastTimeout);
  clearTimeout(toastHideTimeout);
  toastHideTimeout = null;
  toastTimeout = setTimeout(() => {
    toast.classList.remove('show');
    toastTimeout = null;
    toastHideTimeout = setTimeout(() => {
      toast.classList.add('hidden');
      toastHideTimeout = null;
    }, TOAST_FADE_MS);
  }, duration);
  addNotification(message, type);
}
