// Text formats shared by the whole page. No DOM: node --test imports this module directly.

// The text made safe for markup. The page itself builds its elements from text nodes (see
// dom.js); this is for the few places where a text must become part of markup.
export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
}

// A byte count as short text: "0 B", "1.5 KB", "1024 KB", "5120 TB".
export function formatFileSize(bytes) {
  if (bytes === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  // Counted in whole steps: a floating-point logarithm lands just below 3 for 1024 ** 3.
  let i = 0;
  while (i < units.length - 1 && bytes >= Math.pow(1024, i + 1)) i++;
  const value = bytes / Math.pow(1024, i);
  return parseFloat(value.toFixed(1)) + ' ' + units[i];
}

// The age of a moment as short text: "Just now" (the future included), "5m ago", "3h ago",
// "2d ago".
export function formatTimeAgo(date) {
  const s = Math.floor((Date.now() - new Date(date).getTime()) / 1000);
  if (s < 60) return 'Just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  return Math.floor(s / 86400) + 'd ago';
}
