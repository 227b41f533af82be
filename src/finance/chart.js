// The one chart of the page, the monthly spending bars, drawn by the chart library shipped
// with the page (the global `echarts`, loaded before the page's modules) with its SVG
// renderer. Without the library, or when it fails, the chart area stays empty and the rest of
// the view is drawn.
import {el} from '../core/dom.js';
import {barChartOption, hasSpending} from './summary.js';

let barChart = null;
// What the drawn chart shows (its months' keys and totals): a filter that leaves the chart's
// figures as they are (the period, the sort) redraws nothing.
let drawnKey = null;

const library = () => globalThis.echarts;

// The tooltip as nodes: bold month label, then "Spent: " and the bold amount.
function tooltip(label, prefix, amount) {
  return el('div', {},
      el('div', {style: 'font-weight: 600'}, label),
      el('div', {style: 'margin-top: 4px'}, prefix, el('span', {style: 'font-weight: 600'}, amount)));
}

// The chart's option for `months`, set on `chart` with the library's `options` (or notMerge).
function drawMonths(chart, months, options) {
  const linearGradient = (top, bottom) => new (library().graphic.LinearGradient)(0, 0, 0, 1,
      [{offset: 0, color: top}, {offset: 1, color: bottom}]);
  chart.setOption(barChartOption(months, {makeTooltip: tooltip, linearGradient}), options);
}

function dispose() {
  if (barChart !== null) {
    try {
      barChart.dispose();
    } catch (e) {
      console.error('[BarChart] Error:', e);
    }
  }
  barChart = null;
  drawnKey = null;
}

function start(container) {
  barChart = library().init(container, null, {renderer: 'svg'});
  followContainer(container);
}

// Starts the chart in its container ahead of its first drawing, when `months` will show one:
// the library's start and its first drawing are each a long task of their own, so the
// dashboard's drawing in frames gives each a frame. Without the library it leaves the
// report to the drawing.
export function prepareBarChart(months) {
  if (barChart !== null || !library() || !hasSpending(months)) return;
  try {
    start(document.getElementById('fin-bar-container'));
  } catch (e) {
    console.error('[BarChart] Error:', e);
  }
}

// Draws `months` ({key, label, total}) or, when none is above 0, removes the chart and shows
// the empty note.
export function renderBarChart(months) {
  const container = document.getElementById('fin-bar-container');
  const empty = document.getElementById('fin-bar-empty');
  if (!hasSpending(months)) {
    dispose();
    container.replaceChildren();
    empty.classList.remove('hidden');
    return;
  }
  empty.classList.add('hidden');
  const key = JSON.stringify(months.map((m) => [m.key, m.label, m.total]));
  if (barChart !== null && key === drawnKey) return;
  try {
    if (barChart === null) start(container);
    drawnKey = null;
    drawMonths(barChart, months, true);
    drawnKey = key;
  } catch (e) {
    console.error('[BarChart] Error:', e);
  }
}

// The library's first drawing in a page's life is by far its slowest (its code still runs
// cold): about 100 ms at once where later ones take 15-20. `warmBarChart` draws sample months
// once in an element that never joins the document, its start, the axes, the whole drawing
// and its end each a task of its own, so that the first real drawing after an unlock is as quick as the later ones.
// The page calls it while it waits for something else (the unlock's PIN check); nothing of it
// is shown, and it runs once a page load.
let warmed = false;
const SAMPLE_MONTHS = Array.from({length: 12}, (_, i) => ({key: `sample-${i}`, label: `M${i + 1}`, total: 100 + 37 * i}));
export function warmBarChart() {
  if (warmed || barChart !== null || !library()) return;
  warmed = true;
  let chart = null;
  const steps = [
    () => {
      chart = library().init(document.createElement('div'), null, {renderer: 'svg', width: 720, height: 300});
    },
    // The axes, then the bars, then the whole option, so that no one task does the whole cold
    // drawing; each option is drawn in the library's next frame (lazyUpdate), apart from
    // taking it in.
    () => chart.setOption({xAxis: {type: 'category', data: ['M1']}, yAxis: {type: 'value'}}, {lazyUpdate: true}),
    () => chart.setOption({series: [{type: 'bar', data: [1]}]}, {lazyUpdate: true}),
    () => chart.setOption({grid: {containLabel: true}, tooltip: {trigger: 'axis'}}, {lazyUpdate: true}),
    () => drawMonths(chart, SAMPLE_MONTHS, {notMerge: true, lazyUpdate: true}),
    () => chart.dispose(),
  ];
  // Each step after a frame, so that the page's frames come between them.
  const next = (k) => requestAnimationFrame(() => setTimeout(() => {
    try {
      steps[k]();
    } catch (e) {
      // Only a warm-up: the real drawing reports its own failures. The chart is ended all
      // the same, so that the library keeps no instance of it.
      try {
        chart?.dispose();
      } catch (ignored) {
        // already ended, or never started
      }
      return;
    }
    if (k + 1 < steps.length) next(k + 1);
  }, 0));
  next(0);
}

export function resizeBarChart() {
  if (barChart === null) return;
  try {
    barChart.resize();
  } catch (e) {
    console.error('[BarChart] Error:', e);
  }
}

// The chart takes its container's size whenever the container gets one. A chart drawn while the
// finance content was hidden (a reload after an inbox pass or an unlock while the vault shows)
// took the size of a container that had none, and showing the finance content again redraws
// nothing; a window resize alone would not tell it either.
let observed = null;
function followContainer(container) {
  if (observed === container) return;
  observed = container;
  if (typeof ResizeObserver === 'function') new ResizeObserver(resizeBarChart).observe(container);
  else window.addEventListener('resize', resizeBarChart);
}

// On a lock the drawn chart goes with the data.
export function disposeBarChart() {
  dispose();
  document.getElementById('fin-bar-container')?.replaceChildren();
}
