// The information dialogs: About, Terms of Service, Privacy Policy and How It Works. They call
// no command; three links open web pages in the user's browser.
import {PRODUCT_SITE, SIMPLEFIN_SITE, siteDomain} from '../core/config.js';
import {openUrl} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';

const show = (id) => showDialog(document.getElementById(id));
const hide = (id) => document.getElementById(id)?.classList.add('hidden');

export const openAboutModal = () => show('modal-about');
export const openTermsModal = () => show('modal-terms');
export const openPrivacyModal = () => show('modal-privacy');
export const openHowItWorks = () => show('modal-how-it-works');

// × and a click on the backdrop (the dialog element itself, not its content) close it.
function wireClosing(modalId, closeId) {
  const modal = document.getElementById(modalId);
  document.getElementById(closeId)?.addEventListener('click', () => hide(modalId));
  if (modal) closeOnBackdrop(modal, () => hide(modalId));
}

function wireLink(id, run) {
  document.getElementById(id)?.addEventListener('click', (e) => {
    e.preventDefault();
    run();
  });
}

export function initAbout() {
  wireClosing('modal-about', 'btn-close-about');
  wireLink('link-website', () => openUrl(PRODUCT_SITE).catch((e) => console.error('Failed to open website:', e)));
  // Only one dialog at a time: About closes before the legal text opens.
  wireLink('link-terms', () => {
    hide('modal-about');
    openTermsModal();
  });
  wireLink('link-privacy', () => {
    hide('modal-about');
    openPrivacyModal();
  });
}

export function initTerms() {
  wireClosing('modal-terms', 'btn-close-terms');
}

export function initPrivacy() {
  wireClosing('modal-privacy', 'btn-close-privacy');
}

export function initHowItWorks() {
  wireClosing('modal-how-it-works', 'btn-close-how-it-works');
  const openSimpleFin = () => openUrl(SIMPLEFIN_SITE).catch((e) => console.error('Failed to open SimpleFIN:', e));
  const link = document.getElementById('link-simplefin');
  if (link) link.textContent = siteDomain(SIMPLEFIN_SITE);
  wireLink('link-simplefin', openSimpleFin);
  wireLink('link-simplefin-cta', openSimpleFin);
}

export function initInformationDialogs() {
  initAbout();
  initTerms();
  initPrivacy();
  initHowItWorks();
}
