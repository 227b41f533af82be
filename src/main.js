// CofferNook page: screens, PIN entry, shared widgets and themes. One plain module script with
// no imports and no build step; it reaches the back end only through the host bridge.

// Without the host bridge nothing below can work, so the script stops here and the loading
// screen stays.
const invoke = window.nookHost.invoke;
const host = window.nookHost;

const CONFIG = {
  SIMULATE_TRANSACTIONS: false,
};

// ---------------------------------------------------------------------------------------------
// Page-wide state
// ---------------------------------------------------------------------------------------------

let documents = [];
let currentDocumentId = null;
let editingDocumentId = null;
let allTags = [];
let searchQuery = '';
let inboxPollingInterval = null;
let currentMode = 'finance';
const INBOX_POLL_INTERVAL = 10000;

let financeAccounts = [];
let hiddenAccounts = [];
let financeTransactions = [];
let isSimpleFinConnected = false;
let hasConnectedAccounts = false;
let isExampleMode = false;
let simpleFinAccessUrl = null;
let currentFinanceView = 'spending';
let currentTransaction = null;
let customCategories = [];
let hiddenCategories = [];
let allTransactionTags = [];
let currentTxTags = [];
let reviewQueue = [];
let reviewIndex = 0;
let reviewQueueModalOpen = false;
let currentReviewTxTags = [];

let notifications = [];
let availableUpdate = null;
let isCheckingForUpdates = false;
let isUpdating = false;

const screens = {
  loading: document.getElementById('screen-loading'),
  setup: document.getElementById('screen-setup'),
  unlock: document.getElementById('screen-unlock'),
  main: document.getElementById('screen-main'),
};
let setupPinInput = null;
let unlockPinInput = null;

const MAX_NOTIFICATIONS = 50;
const TOAST_FADE_MS = 300;
let toastTimeout = null;
let toastHideTimeout = null;

// Set while the prompt dialog is open; cancels that one opening.
let cancelActivePrompt = null;

// ---------------------------------------------------------------------------------------------
// Screens and start-up
// ---------------------------------------------------------------------------------------------

function showScreen(screenName) {
  for (const screen of Object.values(screens)) screen.classList.add('hidden');
  screens[screenName].classList.remove('hidden');
  if (screenName === 'setup' && setupPinInput) setupPinInput.focus();
  if (screenName === 'unlock' && unlockPinInput) unlockPinInput.focus();
}

async function initAppVersion() {
  const lines = document.querySelectorAll('.app-version');
  try {
    const version = await host.version();
    for (const line of lines) line.textContent = 'Version ' + version;
  } catch (e) {
    console.error('Failed to get app version:', e);
    for (const line of lines) line.textContent = 'Version';
  }
}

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

function initMainScreen() {
  initModeToggle();
  document.getElementById('btn-lock').addEventListener('click', lockVault);
}

document.addEventListener('DOMContentLoaded', async () => {
  await initAppVersion();
  initTheme();
  initSetupScreen();
  initUnlockScreen();
  initMainScreen();
  initMenu();
  initKeyboardShortcuts();
  initNotifications();

  try {
    const exists = await invoke('check_vault_exists');
    showScreen(exists === true ? 'unlock' : 'setup');
  } catch (e) {
    console.error('Error during startup:', e);
    showScreen('setup');
  }
});

// ---------------------------------------------------------------------------------------------
// PIN entry
// ---------------------------------------------------------------------------------------------

const PIN_LENGTH = 5;
const isDigit = (text) => /^[0-9]$/.test(text);

function createPinInput(container, onComplete) {
  container.replaceChildren();
  const boxes = [];
  for (let i = 0; i < PIN_LENGTH; i++) {
    const box = document.createElement('input');
    box.type = 'password';
    box.maxLength = 1;
    box.inputMode = 'numeric';
    box.pattern = '[0-9]';
    box.dataset.index = String(i);
    box.autocomplete = 'off';
    boxes.push(box);
    container.appendChild(box);
  }
  const getPin = () => boxes.map((b) => b.value).join('');
  const setBox = (box, digit) => {
    box.value = digit;
    box.classList.toggle('filled', digit !== '');
  };

  boxes.forEach((box, i) => {
    box.addEventListener('input', () => {
      if (!isDigit(box.value)) {
        setBox(box, '');
        return;
      }
      box.classList.add('filled');
      if (i < PIN_LENGTH - 1) boxes[i + 1].focus();
      const pin = getPin();
      if (pin.length === PIN_LENGTH) onComplete(pin);
    });
    box.addEventListener('keydown', (e) => {
      if (e.key !== 'Backspace' || box.value !== '' || i === 0) return;
      e.preventDefault();
      boxes[i - 1].focus();
      setBox(boxes[i - 1], '');
    });
    box.addEventListener('paste', (e) => {
      e.preventDefault();
      const text = e.clipboardData ? e.clipboardData.getData('text') : '';
      const digits = text.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH);
      if (digits.length === 0) return;
      for (let k = 0; k < digits.length; k++) setBox(boxes[k], digits[k]);
      if (digits.length === PIN_LENGTH) {
        onComplete(digits);
      } else {
        boxes[digits.length].focus();
      }
    });
  });

  // Both set-up rows are built at once; the second must not take the focus from the first,
  // nor from a box the screen has already focused.
  setTimeout(() => {
    const active = document.activeElement;
    if (!active || active === document.body) boxes[0].focus();
  }, 100);

  return {
    clear() {
      for (const box of boxes) setBox(box, '');
      boxes[0].focus();
    },
    shake() {
      container.classList.add('shake');
      setTimeout(() => container.classList.remove('shake'), 500);
    },
    getPin,
    focus() {
      // Typing that has already begun in this row keeps its place.
      setTimeout(() => {
        if (!container.contains(document.activeElement)) boxes[0].focus();
      }, 50);
    },
  };
}

function showError(element, text) {
  element.textContent = text;
  element.classList.remove('hidden');
}

// The document list and the inbox poll join this step once they exist; until then an open
// vault goes straight to the main screen.
async function enterMainScreen() {
  showScreen('main');
}

function initSetupScreen() {
  let pin1Value = '';
  let pin2Value = '';
  const button = document.getElementById('btn-create-pin');
  const error = document.getElementById('setup-error');
  const updateButton = () => {
    button.disabled = !(pin1Value.length === PIN_LENGTH && pin2Value.length === PIN_LENGTH);
  };

  setupPinInput = createPinInput(document.getElementById('setup-pin-1'), (pin) => {
    pin1Value = pin;
    updateButton();
  });
  const confirmRow = createPinInput(document.getElementById('setup-pin-2'), (pin) => {
    pin2Value = pin;
    updateButton();
  });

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
  });

  document.getElementById('tos-link-setup').addEventListener('click', (e) => {
    // The terms dialog opens here once it exists; the link itself must never navigate.
    e.preventDefault();
  });
}

function initUnlockScreen() {
  const screen = screens.unlock;
  const error = document.getElementById('unlock-error');
  const status = document.getElementById('unlock-status');

  unlockPinInput = createPinInput(document.getElementById('unlock-pin'), async (pin) => {
    error.classList.add('hidden');
    status.classList.remove('hidden');
    let ok;
    try {
      ok = await invoke('verify_pin', {pin});
    } catch (e) {
      status.classList.add('hidden');
      showError(error, String(e));
      unlockPinInput.clear();
      return;
    }
    if (ok === true) {
      await enterMainScreen();
      return;
    }
    status.classList.add('hidden');
    showError(error, 'Invalid PIN');
    unlockPinInput.shake();
    unlockPinInput.clear();
  });

  // Whatever the last attempt left on screen, a returning user starts from an empty row.
  new MutationObserver(() => {
    if (screen.classList.contains('hidden')) return;
    unlockPinInput.clear();
    error.classList.add('hidden');
    status.classList.add('hidden');
  }).observe(screen, {attributes: true, attributeFilter: ['class']});

  document.getElementById('tos-link-unlock').addEventListener('click', (e) => {
    e.preventDefault();
  });
}

async function lockVault() {
  // The inbox poll, once it exists, stops here before the vault is locked.
  await invoke('lock_vault');
  documents = [];
  searchQuery = '';
  const search = document.getElementById('search-input');
  if (search) search.value = '';
  financeAccounts = [];
  hiddenAccounts = [];
  financeTransactions = [];
  hasConnectedAccounts = false;
  isSimpleFinConnected = false;
  isExampleMode = false;
  currentFinanceView = 'spending';
  showScreen('unlock');
}

// ---------------------------------------------------------------------------------------------
// Toast and notifications
// ---------------------------------------------------------------------------------------------

function showToast(message, type = 'success', duration = 2500) {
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

function addNotification(message, type = 'success') {
  notifications.unshift({message, type, timestamp: new Date(), read: false});
  if (notifications.length > MAX_NOTIFICATIONS) notifications = notifications.slice(0, MAX_NOTIFICATIONS);
  updateNotificationBadge();
  renderNotifications();
}

function updateNotificationBadge() {
  const badge = document.getElementById('notification-badge');
  const unread = notifications.filter((n) => !n.read).length;
  if (unread > 0) {
    badge.textContent = unread > 9 ? '9+' : String(unread);
    badge.classList.remove('hidden');
  } else {
    badge.classList.add('hidden');
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function notificationIcon(type) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2.5');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  const shapes = type === 'error'
      ? [['circle', {cx: 12, cy: 12, r: 9}], ['line', {x1: 15, y1: 9, x2: 9, y2: 15}],
         ['line', {x1: 9, y1: 9, x2: 15, y2: 15}]]
      : [['polyline', {points: '20 6 9 17 4 12'}]];
  for (const [tag, attrs] of shapes) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, String(v));
    svg.appendChild(shape);
  }
  return svg;
}

// Messages carry back-end and user text, so every item is built from nodes and text, never
// from markup.
function renderNotifications() {
  const list = document.getElementById('notification-list');
  if (notifications.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'notification-empty';
    empty.textContent = 'No notifications';
    list.replaceChildren(empty);
    return;
  }
  const items = notifications.map((n) => {
    const item = document.createElement('div');
    item.className = 'notification-item' + (n.read ? '' : ' unread');
    const icon = document.createElement('div');
    icon.className = 'notification-icon';
    icon.classList.add(String(n.type));
    icon.appendChild(notificationIcon(n.type));
    const content = document.createElement('div');
    content.className = 'notification-content';
    const message = document.createElement('div');
    message.className = 'notification-message';
    message.textContent = n.message;
    const time = document.createElement('div');
    time.className = 'notification-time';
    time.textContent = formatTimeAgo(n.timestamp);
    content.append(message, time);
    item.append(icon, content);
    return item;
  });
  list.replaceChildren(...items);
}

function toggleNotificationDropdown() {
  const dropdown = document.getElementById('notification-dropdown');
  if (!dropdown.classList.contains('hidden')) {
    dropdown.classList.add('hidden');
    return;
  }
  document.getElementById('menu-dropdown').classList.add('hidden');
  document.getElementById('add-file-dropdown')?.classList.add('hidden');
  dropdown.classList.remove('hidden');
  for (const n of notifications) n.read = true;
  updateNotificationBadge();
  renderNotifications();
}

function clearNotifications() {
  notifications = [];
  updateNotificationBadge();
  renderNotifications();
}

function formatTimeAgo(date) {
  const s = Math.floor((Date.now() - new Date(date).getTime()) / 1000);
  if (s < 60) return 'Just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  return Math.floor(s / 86400) + 'd ago';
}

function initNotifications() {
  document.getElementById('btn-notifications').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleNotificationDropdown();
  });
  document.getElementById('btn-clear-notifications').addEventListener('click', (e) => {
    e.stopPropagation();
    clearNotifications();
  });
  document.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('.notification-container')) return;
    document.getElementById('notification-dropdown').classList.add('hidden');
  });
}

// ---------------------------------------------------------------------------------------------
// Header menu, prompt and the Escape key
// ---------------------------------------------------------------------------------------------

function closeMenu() {
  document.getElementById('menu-dropdown').classList.add('hidden');
}

function initMenu() {
  const dropdown = document.getElementById('menu-dropdown');
  document.getElementById('btn-menu').addEventListener('click', (e) => {
    e.stopPropagation();
    dropdown.classList.toggle('hidden');
  });
  document.addEventListener('click', closeMenu);
  // Settings and About open their dialogs here once those exist.
  document.getElementById('menu-settings').addEventListener('click', closeMenu);
  document.getElementById('menu-about').addEventListener('click', closeMenu);
}

function showPrompt(title, defaultValue = '') {
  // A prompt still open answers null before this one takes the dialog over, so no caller is
  // left waiting.
  if (cancelActivePrompt) cancelActivePrompt();
  const modal = document.getElementById('modal-prompt');
  const input = document.getElementById('prompt-input');
  const ok = document.getElementById('btn-confirm-prompt');
  const cancel = document.getElementById('btn-cancel-prompt');
  document.getElementById('prompt-title').textContent = title;
  input.value = defaultValue;
  modal.classList.remove('hidden');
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

// The order in which Escape looks for a dialog to hide, and what hiding each one also resets.
const ESCAPE_ORDER = [
  ['modal-transaction', () => { currentTransaction = null; }],
  ['modal-preview', () => { currentDocumentId = null; }],
  ['modal-editor', () => { editingDocumentId = null; }],
  ['modal-confirm', null],
  ['modal-prompt', () => { if (cancelActivePrompt) cancelActivePrompt(); }],
  ['modal-categories', null],
  ['modal-settings', null],
  ['modal-about', null],
  ['modal-terms', null],
  ['modal-privacy', null],
  ['modal-how-it-works', null],
  ['modal-stats', null],
  ['modal-connect', null],
  ['modal-update', null],
];

function initKeyboardShortcuts() {
  // Bubbling on the document, so that a field's own Escape handling runs first.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    for (const [id, reset] of ESCAPE_ORDER) {
      const modal = document.getElementById(id);
      if (!modal || modal.classList.contains('hidden')) continue;
      if (id === 'modal-update' && isUpdating) break;
      modal.classList.add('hidden');
      if (reset) reset();
      break;
    }
    closeMenu();
  });
}

// ---------------------------------------------------------------------------------------------
// Formatting helpers
// ---------------------------------------------------------------------------------------------

function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
}

function formatFileSize(bytes) {
  if (bytes === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  // Counted in whole steps: a floating-point logarithm lands just below 3 for 1024 ** 3.
  let i = 0;
  while (i < units.length - 1 && bytes >= Math.pow(1024, i + 1)) i++;
  const value = bytes / Math.pow(1024, i);
  return parseFloat(value.toFixed(1)) + ' ' + units[i];
}

// ---------------------------------------------------------------------------------------------
// Themes
// ---------------------------------------------------------------------------------------------

const THEME_KEY = 'theme';
const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

// Storage that refuses access must not stop the start-up: the page then follows the system.
function storedTheme() {
  try {
    return localStorage.getItem(THEME_KEY) ?? 'system';
  } catch (e) {
    console.error('Failed to read the theme:', e);
    return 'system';
  }
}

function applyTheme(theme) {
  const value = theme === 'system' ? (darkQuery.matches ? 'dark' : 'light') : theme;
  document.documentElement.setAttribute('data-theme', value);
}

function setTheme(theme) {
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch (e) {
    console.error('Failed to store the theme:', e);
  }
  applyTheme(theme);
}

function initTheme() {
  applyTheme(storedTheme());
  darkQuery.addEventListener('change', () => {
    if (storedTheme() === 'system') applyTheme('system');
  });
}
