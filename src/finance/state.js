// The page's one copy of the finance data and the flags that decide what the finance mode
// shows, with the reload from the ledger and the synchronisation. No DOM and no bridge: the
// command call comes in as a function, so node --test drives this module with recorded
// answers.
import {ledgerMapper} from './records.js';

export function createFinanceState() {
  return {
    financeAccounts: [],      // visible accounts, in the ledger's order (by name)
    hiddenAccounts: [],
    financeTransactions: [],  // of the visible accounts, newest first
    // Example data only: the transactions of example accounts the person hid.
    exampleHiddenTransactions: [],
    isSimpleFinConnected: false,
    hasConnectedAccounts: false,
    isExampleMode: false,
    // The ledger answered that it is not open while the vault is: its file could not be read.
    ledgerUnavailable: false,
    simpleFinAccessUrl: null,  // the demo's access URL, for "See example"
    // The access URL of the last successful claim, by its setup token: a token is good for one
    // claim only, so a retry after a failed save or sync must not claim it again.
    claimedAccess: null,       // {token, accessUrl}
    customCategories: [],
    hiddenCategories: [],
    allTransactionTags: [],
  };
}

// A failure as text: the back end's own text, or an error of the page as its name and message.
export function errorText(e) {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  return String(e);
}

const LOCKED = 'Vault is locked';
const NOT_LOADED = 'Finance database not loaded';

// Empties what a lock or a Clear & Resync empties.
export function clearFinanceLists(state) {
  state.financeAccounts = [];
  state.hiddenAccounts = [];
  state.financeTransactions = [];
  state.exampleHiddenTransactions = [];
  state.hasConnectedAccounts = false;
}

// What a lock forgets besides the lists: the flags, the kept access URLs and the caches.
export function forgetOnLock(state) {
  clearFinanceLists(state);
  state.isSimpleFinConnected = false;
  state.isExampleMode = false;
  state.ledgerUnavailable = false;
  state.simpleFinAccessUrl = null;
  state.claimedAccess = null;
  state.customCategories = [];
  state.hiddenCategories = [];
  state.allTransactionTags = [];
}

// The reload. Each load gathers the ledger's answers into its own variables and replaces the
// page's copy whole at its end, and only while it is still the latest load: an older one
// finishing last can no longer bring back what a newer one replaced.
//
// `invoke(command, args, mapItem)` calls a command as core/host.js does: the transaction rows
// are mapped to the page's records as they arrive. `report(text)` shows a failure; `log(...)`
// writes to the console; `loaded()` runs at the end of every load that was not superseded,
// whatever it found, so that what is drawn from the lists (the review badge) follows each of
// them wherever the load was started.
// `supersede()` is the lock's step: a load still running then commits nothing and runs no
// `loaded()`, also one whose answers all came before the lock and that is still mapping them.
// Answers "loaded", "superseded" (a newer load or a lock came in between), "locked" (the vault
// is locked: quietly emptied), "unavailable" (the ledger is not open while the vault is) or
// "failed".
export function createFinanceLoader({invoke, state, now = () => Date.now(), report, log, loaded = () => {}}) {
  let latest = 0;
  async function load() {
    const mine = ++latest;
    const outcome = await read(mine);
    if (outcome !== 'superseded') loaded();
    return outcome;
  }

  async function read(mine) {
    try {
      const connected = await invoke('is_simplefin_connected');
      let custom = [];
      let hidden = [];
      let tags = [];
      try {
        custom = await invoke('get_custom_categories');
        hidden = await invoke('get_hidden_categories');
        tags = await invoke('get_all_transaction_tags');
      } catch (e) {
        log('Failed to load categories and tags:', e);
        custom = [];
        hidden = [];
        tags = [];
      }
      const accounts = await invoke('get_all_accounts_including_hidden');
      const mapping = ledgerMapper(accounts, now());
      const records = await invoke('get_finance_transactions', {filters: {}}, mapping.transaction);
      const mapped = mapping.result(records);
      if (mine !== latest) return 'superseded';
      state.isSimpleFinConnected = connected === true;
      state.customCategories = custom;
      state.hiddenCategories = hidden;
      state.allTransactionTags = tags;
      state.financeAccounts = mapped.financeAccounts;
      state.hiddenAccounts = mapped.hiddenAccounts;
      state.financeTransactions = mapped.financeTransactions;
      state.exampleHiddenTransactions = [];
      state.hasConnectedAccounts = accounts.length > 0;
      // Real data never shows under the example banner.
      state.isExampleMode = false;
      state.ledgerUnavailable = false;
      return 'loaded';
    } catch (e) {
      const text = errorText(e);
      if (mine !== latest) return 'superseded';
      if (text.includes(LOCKED) || text.includes(NOT_LOADED)) {
        log('Finance data not loaded:', text);
        clearFinanceLists(state);
        state.isExampleMode = false;
        state.ledgerUnavailable = text.includes(NOT_LOADED);
        return state.ledgerUnavailable ? 'unavailable' : 'locked';
      }
      log('Error loading finance data:', e);
      report('Error loading finance data: ' + text);
      return 'failed';
    }
  }

  // The synchronisation, then the reload. Fails with the synchronisation's own error text; a
  // failure of the reload is reported by the reload.
  async function sync() {
    let result;
    try {
      result = await invoke('sync_simplefin_data');
    } catch (e) {
      log('Sync failed:', e);
      throw e;
    }
    await load();
    return result;
  }

  function supersede() {
    latest++;
  }

  return {load, sync, supersede};
}
