// The finance area's link to the back end and its shared state: the one copy of the finance
// data, the filter choices, the current view, and the drawing steps that the area's modules
// call on one another (set by index.js, so that no two modules import each other in a ring).
import {invoke} from '../core/host.js';
import {showToast} from '../ui/toast.js';
import {DEFAULT_FILTERS} from './filters.js';
import {createFinanceLoader, createFinanceState} from './state.js';

export const fin = createFinanceState();

export const loader = createFinanceLoader({
  invoke,
  state: fin,
  report: (text) => showToast(text, 'error'),
  log: (...parts) => console.error(...parts),
  loaded: () => draw.updateReviewBadge(),
});

// A change of one transaction or account: sent to the ledger, except in example mode, where
// those records exist only in the page and nothing may be written. (Category changes are not
// records of the example: they always go to the ledger.)
export function writeLedger(command, args) {
  if (fin.isExampleMode) return Promise.resolve(null);
  return invoke(command, args);
}

export {invoke};

// The dashboard's filter choices; they survive reloads, locks and the return to the welcome
// state, and change only through the filter bar and Reset.
export const filters = {...DEFAULT_FILTERS};

export const view = {current: 'spending'};

// Counts the locks. An answer that comes after a lock belongs to the session before it: the
// lock emptied what it would fill, and a failure it caused is no news to the person behind the
// unlock screen. `sessionMark()` answers whether no lock has come since it was taken.
let locks = 0;
export const sessionMark = () => {
  const mark = locks;
  return () => mark === locks;
};
export function countLock() {
  locks++;
}

// Filled by index.js: renderFinanceDashboard, renderAllVizualizations (and InFrames), updateReviewBadge,
// openTransactionModal, openCategoriesModal, renderAllCategoryLists, switchFinanceView,
// populateVizFilterDropdowns.
export const draw = {};
