// The finance area: joins the page at start-up, and hands the rest of the page its link to
// the finance data (the full reload, the drawing, the synchronisation, the figures).
import {afterLock} from '../core/session.js';
import {renderAccounts} from './accounts-view.js';
import {
  addParentCategory, closeCategoriesOnLock, initCategoryManager, openCategoriesModal, renderAllCategoryLists,
  renderCategoryListPanel,
} from './category-manager.js';
import {disposeBarChart, warmBarChart} from './chart.js';
import {closeFinanceConnect, initConnect} from './connect.js';
import {
  forgetDrawnDashboard, initFinanceDashboard, populateVizFilterDropdowns, renderFinanceDashboard, switchFinanceView,
} from './dashboard.js';
import {countLock, draw, fin, invoke, loader, view} from './ledger.js';
import {closeReviewQueueOnLock, initReviewQueueModal, updateReviewBadge} from './review-queue.js';
import {initSpendingView, renderAllVizualizations, renderAllVizualizationsInFrames, updateStatsWidget} from './spending.js';
import {clearFinanceLists, forgetOnLock} from './state.js';
import {closeTransactionOnLock, initTransactionModal, openTransactionModal} from './transaction-dialog.js';

Object.assign(draw, {
  renderFinanceDashboard, renderAllVizualizations, renderAllVizualizationsInFrames, updateStatsWidget,
  updateReviewBadge, openTransactionModal, openCategoriesModal, renderAllCategoryLists, renderCategoryListPanel,
  renderAccounts, switchFinanceView, addParentCategory, populateVizFilterDropdowns,
});

// What the lock leaves: no finance record, kept access URL or drawn view, no finance dialog
// open, and no load still on its way to filling them again.
function emptyOnLock() {
  countLock();
  loader.supersede();
  forgetOnLock(fin);
  view.current = 'spending';
  closeReviewQueueOnLock();
  closeTransactionOnLock();
  closeCategoriesOnLock();
  closeFinanceConnect();
  disposeBarChart();
  for (const id of ['fin-viz-transactions', 'fin-top-categories', 'fin-accounts-list']) {
    document.getElementById(id).replaceChildren();
  }
  // The filter bar's entries and the Sync button's line name accounts, tags and merchants.
  forgetDrawnDashboard();
  renderFinanceDashboard();
  updateReviewBadge();
}

export function initFinance({openHowItWorks}) {
  initFinanceDashboard();
  initSpendingView();
  initConnect({openHowItWorks});
  initTransactionModal();
  initCategoryManager();
  initReviewQueueModal();
  afterLock(emptyOnLock);
  return {
    // The finance part of the full reload; it never rejects.
    async loadFinanceDataFromDb() {
      await loader.load();
    },
    renderFinanceDashboard,
    clearFinanceLists: () => clearFinanceLists(fin),
    // Asks the ledger whether a bank is connected and keeps the answer. A failed question
    // rejects with its error text (the caller reports it), leaving the kept answer as it was.
    async refreshConnection() {
      fin.isSimpleFinConnected = (await invoke('is_simplefin_connected')) === true;
      return fin.isSimpleFinConnected;
    },
    syncSimpleFinData: () => loader.sync(),
    counts: () => ({accounts: fin.financeAccounts.length, transactions: fin.financeTransactions.length}),
    // Work the dashboard's first drawing would otherwise do cold, done while the page waits.
    warmDrawing: warmBarChart,
  };
}
