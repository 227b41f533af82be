// CofferNook page: the one entry module. It wires every screen and dialog at start-up, then
// asks the back end whether a vault exists. Plain ES modules, no build step; the page reaches
// the back end only through core/host.js.
//
// Modules, and which may import which (imports point one way: entry -> areas -> ui -> core;
// a folder's modules may import each other; nothing imports main.js):
//
//   main.js              entry: start-up order; hands openers from one area to another
//                        (menu -> Settings and About, terms links -> the terms dialog)
//   core/                needs nothing of the page; imports only core/
//     config.js          the build settings: CONFIG and the two web addresses      (no DOM)
//     host.js            the only module that touches window.nookHost: invoke, appVersion,
//                        openUrl, relaunch, paintsOnCpu (the updater's operations join here)
//     dom.js             el() / svg(): text-only element builder, never markup
//     format.js          escapeHtml, formatFileSize, formatTimeAgo                  (no DOM)
//     escape.js          the page-wide Escape: one press on the dialog on top; dialogs add
//                        their reset, close or hold                                 (no DOM)
//     session.js         lock and unlock steps the areas join: beforeLock, afterLock,
//                        afterUnlock                                                (no DOM)
//   ui/                  shared screens and widgets; imports core/ and ui/
//     screens.js         showScreen: exactly one of the four screens visible
//     pin-input.js       createPinInput: the five-box PIN row
//     pin-screens.js     the set-up and unlock screens
//     main-screen.js     the mode toggle and the lock button
//     toast.js           showToast
//     notifications.js   the notification list and its badge
//     prompt.js          showPrompt
//     menu.js            the header menu
//     keyboard.js        the Escape key on the document
//     backdrop.js        closeOnBackdrop: a dialog's close on a click outside its box;
//                        showDialog: its opening, at its top, with the keys; keepTabIn:
//                        Tab round the dialog on top
//     theme.js           the colour theme and its stored choice
//   vault/ finance/ settings/ info/ update/   the areas; import core/ and ui/, never one
//                        another
//     update/flow.js     the update check, the dialog's steps, install progress   (no DOM)
//     update/index.js    the header indicator, the Settings status line, the update dialog
//
// A new module also gets its <link rel="modulepreload"> line in index.html. An area joins the
// page by an init function called below in the start-up order. It empties
// its data with afterLock, reloads with afterUnlock, says what Escape does to its dialogs with
// onEscapeHide / onEscapeClose / holdOnEscape, and closes them on their backdrop through
// ui/backdrop.js. Modules under core/ marked "no DOM" are tested directly by node --test
// (tests/page/unit).
import {appVersion, invoke, paintsOnCpu} from './core/host.js';
import {initFinance} from './finance/index.js';
import {initKeyboardShortcuts} from './ui/keyboard.js';
import {initMainScreen} from './ui/main-screen.js';
import {initMenu} from './ui/menu.js';
import {initNotifications} from './ui/notifications.js';
import {initSetupScreen, initUnlockScreen} from './ui/pin-screens.js';
import {initPrompt} from './ui/prompt.js';
import {showScreen} from './ui/screens.js';
import {initTheme} from './ui/theme.js';
import {initInformationDialogs, openAboutModal, openHowItWorks, openTermsModal} from './info/index.js';
import {initSettings, initStats, loadSettings, loadStats, openSettingsModal} from './settings/index.js';
import {checkForAppUpdates, initUpdate} from './update/index.js';
import {initVault} from './vault/index.js';

// Every element of class app-version: the version lines of the PIN screens, the header and
// the About dialog.
async function initAppVersion() {
  const lines = document.querySelectorAll('.app-version');
  try {
    const version = await appVersion();
    for (const line of lines) line.textContent = 'Version ' + version;
  } catch (e) {
    console.error('Failed to get app version:', e);
    for (const line of lines) line.textContent = 'Version';
  }
}

document.addEventListener('DOMContentLoaded', async () => {
  // A window that paints on the CPU shows the dialogs' backdrop without its blur (styles.css).
  document.documentElement.classList.toggle('paints-on-cpu', paintsOnCpu());
  await initAppVersion();
  initTheme();
  initSetupScreen({openTerms: openTermsModal});
  // While the PIN is checked, the finance area warms the drawing that follows the unlock.
  initUnlockScreen({openTerms: openTermsModal, whileChecking: () => financeLink.warmDrawing()});
  initMainScreen();
  // The finance area joins first: the vault's full reload, Settings and the statistics use
  // its link.
  const financeLink = initFinance({openHowItWorks});
  initVault({financeLink, loadSettings, loadStats});
  initPrompt();
  initMenu({openSettings: openSettingsModal, openAbout: openAboutModal});
  initKeyboardShortcuts();
  initNotifications();
  initSettings({financeLink, checkForAppUpdates});
  initStats({financeLink});
  initInformationDialogs();
  // Last of the init steps: it schedules the silent update check 5,000 ms from now, or says
  // that this build does not update itself.
  initUpdate();

  // No command is called before this one, and no vault data is loaded before a PIN is
  // accepted.
  try {
    const exists = await invoke('check_vault_exists');
    showScreen(exists === true ? 'unlock' : 'setup');
  } catch (e) {
    console.error('Error during startup:', e);
    showScreen('setup');
  }
});
