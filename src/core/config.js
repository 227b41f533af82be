// The page's build settings, carried in the script. No DOM.
//
// CONFIG mirrors the one setting of the front-end folder's `.env`, which nothing reads at run
// time: only this constant takes effect. SIMULATE_TRANSACTIONS fills the finance data with
// generated sample transactions when the finance dashboard is set up.
export const CONFIG = Object.freeze({SIMULATE_TRANSACTIONS: false});

// The page's two web addresses: the product's site (About), and the site of the bank-data
// service where a person creates an account (the Connect dialog's "SimpleFIN Bridge" link and
// both links of How It Works, the first of which shows its domain).
export const PRODUCT_SITE = 'https://coffernook.app';
export const SIMPLEFIN_SITE = 'https://bridge.simplefin.org';

// The domain a link to `address` shows as its text.
export const siteDomain = (address) => new URL(address).host;
