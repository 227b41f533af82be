// The figures of the Transactions view: income and spending, the top spending category and
// the six-month chart with its option. No DOM: node --test imports this module directly.
import {getCategoryColor, parentOf} from './categories.js';
import {formatAxisAmount, formatCurrency, formatMonthLabel} from './money.js';

// Income sums every amount above zero, spending the absolute amounts below zero; plain
// floating-point sums in list order, rounded only for display.
export function incomeAndSpending(list) {
  let income = 0;
  let spending = 0;
  for (const tx of list) {
    if (tx.amount > 0) income += tx.amount;
    else if (tx.amount < 0) spending += -tx.amount;
  }
  return {income, spending, difference: income - spending};
}

// The spending group (by parent category, none counting as "Other") with the largest sum; on
// a tie the group met first, so the one whose latest expense is newest. Null without spending.
export function topCategory(list) {
  const sums = new Map();
  // A list holds few distinct categories: each one's group is cut from its name once.
  const groups = new Map();
  let total = 0;
  for (const tx of list) {
    if (!(tx.amount < 0)) continue;
    const category = tx.category || 'Other';
    let group = groups.get(category);
    if (group === undefined) {
      group = parentOf(category);
      groups.set(category, group);
    }
    sums.set(group, (sums.get(group) ?? 0) + -tx.amount);
    total += -tx.amount;
  }
  let best = null;
  for (const [name, sum] of sums) {
    if (best === null || sum > best.sum) best = {name, sum};
  }
  if (best === null) return null;
  return {...best, colour: getCategoryColor(best.name), percent: Math.round((best.sum / total) * 100)};
}

// The six calendar months that end with the current one, oldest first, with the spending of
// each (money out, not exactly "Transfer") among the records of `list` that `keep` accepts
// (all when it is null). A month is the span from its first local midnight to the next one's,
// so a record is placed by comparing its time, without working out its local date.
export function monthlySpending(list, now, keep = null) {
  const at = new Date(now);
  const months = [];
  const starts = [];
  for (let back = 5; back >= 0; back--) {
    const first = new Date(at.getFullYear(), at.getMonth() - back, 1);
    const key = `${first.getFullYear()}-${String(first.getMonth() + 1).padStart(2, '0')}`;
    starts.push(first.getTime());
    months.push({key, label: formatMonthLabel(first), total: 0});
  }
  const from = starts[0];
  const to = new Date(at.getFullYear(), at.getMonth() + 1, 1).getTime();
  for (const tx of list) {
    if (!(tx.amount < 0) || tx.category === 'Transfer') continue;
    const t = tx.date.getTime();
    if (!(t >= from && t < to)) continue;
    if (keep !== null && !keep(tx)) continue;
    let slot = 5;
    while (t < starts[slot]) slot--;
    months[slot].total += -tx.amount;
  }
  return months;
}

export function hasSpending(months) {
  return months.some((m) => m.total > 0);
}

// The chart's option. Its texts are all made by the page (month labels and amounts): no text
// of the ledger ever reaches a formatter. The tooltip is built of DOM nodes, so the chart
// library never parses markup.
export function barChartOption(months, {makeTooltip, linearGradient}) {
  return {
    tooltip: {
      trigger: 'axis',
      axisPointer: {type: 'shadow'},
      backgroundColor: 'rgba(30, 30, 35, 0.95)',
      borderColor: 'rgba(255, 255, 255, 0.1)',
      textStyle: {color: '#fff'},
      formatter: (params) => {
        const p = Array.isArray(params) ? params[0] : params;
        const month = months[p?.dataIndex];
        return month ? makeTooltip(month.label, 'Spent: ', formatCurrency(month.total)) : '';
      },
    },
    grid: {left: '3%', right: '4%', bottom: '10%', top: '5%', containLabel: true},
    xAxis: {
      type: 'category',
      data: months.map((m) => m.label),
      axisLabel: {color: '#9ca3af', fontSize: 11},
      axisLine: {lineStyle: {color: '#374151'}},
    },
    yAxis: {
      type: 'value',
      // Ticks of whole dollars only, which the labels show without cents.
      minInterval: 1,
      axisLabel: {color: '#9ca3af', fontSize: 10, formatter: formatAxisAmount},
      splitLine: {lineStyle: {color: '#374151', type: 'dashed'}},
    },
    series: [{
      name: 'Spending',
      type: 'bar',
      data: months.map((m) => m.total),
      itemStyle: {borderRadius: [4, 4, 0, 0], color: linearGradient('#8b5cf6', '#6366f1')},
      emphasis: {itemStyle: {color: linearGradient('#a78bfa', '#818cf8')}},
    }],
  };
}
