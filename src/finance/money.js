// Money and time texts of the finance side: always US dollars in the en-US form, dates in the
// machine's local time. No DOM: node --test imports this module directly.

const USD = new Intl.NumberFormat('en-US', {style: 'currency', currency: 'USD'});

// "$1,234.50", "-$0.00" for -0.004; with `short`, amounts of 1,000 or more as "$2K" or
// "-$2.3M" (an exact half going up).
export function formatCurrency(amount, short = false) {
  const abs = Math.abs(amount);
  const sign = amount < 0 ? '-' : '';
  if (short && abs >= 1000) {
    if (abs >= 1000000) return sign + '$' + (Math.round(abs / 100000) / 10).toFixed(1) + 'M';
    return sign + '$' + Math.round(abs / 1000) + 'K';
  }
  return sign + USD.format(abs);
}

// The chart's money axis. Its ticks are round steps (500, 1,000, 2,500, ...), which the short
// form above would give as repeated labels ("$3K" for 2,500 and 3,000): from $1,000 on they read
// as thousands with one decimal unless the tick is a whole thousand ("$2.5K", "$3K"), below that
// as whole dollars ("$500", "$0").
const THOUSANDS = new Intl.NumberFormat('en-US', {maximumFractionDigits: 1});
export function formatAxisAmount(value) {
  const dollars = Math.round(Math.abs(value));
  const sign = value < 0 && dollars > 0 ? '-' : '';
  if (dollars < 1000) return sign + '$' + dollars;
  return sign + '$' + THOUSANDS.format(Math.round(Math.abs(value) / 100) / 10) + 'K';
}

// "+$1,200.00" for zero or more, "-$12.50" below zero.
export function formatSignedAmount(amount) {
  return amount >= 0 ? '+' + formatCurrency(amount) : formatCurrency(amount);
}

const elapsed = (date, now) => Math.floor((now - new Date(date).getTime()) / 60000);

const SHORT_DAY = new Intl.DateTimeFormat('en-US', {month: 'short', day: 'numeric'});
const SHORT_DATE = new Intl.DateTimeFormat('en-US', {month: 'short', day: 'numeric', year: 'numeric'});
const LONG_DATE = new Intl.DateTimeFormat('en-US', {weekday: 'long', month: 'long', day: 'numeric', year: 'numeric'});
const MONTH_LABEL = new Intl.DateTimeFormat('en-US', {month: 'short', year: 'numeric'});

export const formatShortDay = (date) => SHORT_DAY.format(date);        // Jan 5
export const formatShortDate = (date) => SHORT_DATE.format(date);      // Jan 5, 2025
export const formatLongDate = (date) => LONG_DATE.format(date);        // Sunday, December 15, 2024
export const formatMonthLabel = (date) => MONTH_LABEL.format(date);    // Jan 2025

const plural = (count, unit) => `${count} ${unit}${count === 1 ? '' : 's'} ago`;

// The Sync button's time: "Just now", "5 mins ago", "1 hour ago", "3 days ago", then the date.
export function formatSyncTime(date, now = Date.now()) {
  if (date === null || date === undefined) return 'Never';
  const minutes = elapsed(date, now);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return plural(minutes, 'min');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return plural(hours, 'hour');
  const days = Math.floor(hours / 24);
  if (days < 7) return plural(days, 'day');
  return formatShortDate(new Date(date));
}

// An account's last synchronisation: "Just now", "5m ago", "1h ago", "400d ago".
export function getRelativeTime(date, now = Date.now()) {
  const minutes = elapsed(date, now);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return minutes + 'm ago';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + 'h ago';
  return Math.floor(hours / 24) + 'd ago';
}
