// The finance area's link to the back end and its shared state: the one copy of the finance
// data, the filter choices, the current view, and the drawing steps that the area's modules
// call on one another (set by index.js, so that no two modules import each other in a ring).
import {invoke} from '../core/host.js';
import {showToast} from '../ui/toast.js';
import {DEFAULT_FILTERS} from './filters.js';
import {createFinanceLoader, createFinanceState} from './state.js';

export const fin = createFinanceState();

// Between two slices of a large ledger's mapping, the page's frames and input go first. A
// pause lets the next task run; once a frame is due (FRAME_DUE ms since the last pause that
// saw one), it waits for that frame, since timers that follow one another closely can hold
// the frame back. A hidden page draws no frames: there the wait ends after HIDDEN_WAIT ms.
const FRAME_DUE = 20;
const HIDDEN_WAIT = 100;
let lastFrame = -Infinity;
function framePause() {
  return new Promise((resolve) => {
    if (performance.now() - lastFrame < FRAME_DUE) {
      setTimeout(resolve, 0);
      return;
    }
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      lastFrame = performance.now();
      setTimeout(resolve, 0);
    };
    requestAnimationFrame(go);
    setTimeout(go, HIDDEN_WAIT);
  });
}

export const loader = createFinanceLoader({
  invoke,
  state: fin,
  report: (text) => showToast(text, 'error'),
  log: (...parts) => console.error(...parts),
  loaded: () => draw.updateReviewBadge(),
  pause: framePause,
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

// Filled by index.js: renderFinanceDashboard, renderAllVizualizations (and InFrames), updateReviewBadge,
// openTransactionModal, openCategoriesModal, renderAllCategoryLists, switchFinanceView,
// populateVizFilterDropdowns.
export const draw = {};
