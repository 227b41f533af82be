// The notification list in the header: every toast kept for later reading, newest first, at
// most fifty, with a badge of the unread ones. It lives as long as the page; a lock keeps it.
import {el, svg} from '../core/dom.js';
import {formatTimeAgo} from '../core/format.js';

const MAX_NOTIFICATIONS = 50;

let notifications = [];

export function notificationCount() {
  return notifications.length;
}

// Called by showToast only.
export function addNotification(message, type = 'success') {
  notifications.unshift({message, type, timestamp: new Date(), read: false});
  if (notifications.length > MAX_NOTIFICATIONS) notifications = notifications.slice(0, MAX_NOTIFICATIONS);
  updateNotificationBadge();
  renderNotifications();
}

function updateNotificationBadge() {
  const badge = document.getElementById('notification-badge');
  const unread = notifications.filter((n) => !n.read).length;
  if (unread > 0) {
    badge.textContent = unread > 9 ? '9+' : String(unread);
    badge.classList.remove('hidden');
  } else {
    badge.classList.add('hidden');
  }
}

// A circle with a cross for an error, a check mark for anything else.
function notificationIcon(type) {
  const shapes = type === 'error'
      ? [svg('circle', {cx: 12, cy: 12, r: 9}), svg('line', {x1: 15, y1: 9, x2: 9, y2: 15}),
         svg('line', {x1: 9, y1: 9, x2: 15, y2: 15})]
      : [svg('polyline', {points: '20 6 9 17 4 12'})];
  return svg('svg', {
    'viewBox': '0 0 24 24',
    'width': '14',
    'height': '14',
    'fill': 'none',
    'stroke': 'currentColor',
    'stroke-width': '2.5',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  }, shapes);
}

// Drawn only when a record is added, when the list opens and when it is cleared, so the time
// texts of an open list do not advance by themselves.
function renderNotifications() {
  const list = document.getElementById('notification-list');
  if (notifications.length === 0) {
    list.replaceChildren(el('p', {class: 'notification-empty'}, 'No notifications'));
    return;
  }
  const items = notifications.map((n) => {
    const icon = el('div', {class: 'notification-icon'}, notificationIcon(n.type));
    icon.classList.add(String(n.type));
    return el('div', {class: 'notification-item' + (n.read ? '' : ' unread')},
        icon,
        el('div', {class: 'notification-content'},
            el('div', {class: 'notification-message'}, n.message),
            el('div', {class: 'notification-time'}, formatTimeAgo(n.timestamp))));
  });
  list.replaceChildren(...items);
}

function toggleNotificationDropdown() {
  const dropdown = document.getElementById('notification-dropdown');
  if (!dropdown.classList.contains('hidden')) {
    dropdown.classList.add('hidden');
    return;
  }
  document.getElementById('menu-dropdown').classList.add('hidden');
  document.getElementById('add-file-dropdown')?.classList.add('hidden');
  dropdown.classList.remove('hidden');
  for (const n of notifications) n.read = true;
  updateNotificationBadge();
  renderNotifications();
}

function clearNotifications() {
  notifications = [];
  updateNotificationBadge();
  renderNotifications();
}

export function initNotifications() {
  document.getElementById('btn-notifications').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleNotificationDropdown();
  });
  document.getElementById('btn-clear-notifications').addEventListener('click', (e) => {
    e.stopPropagation();
    clearNotifications();
  });
  document.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('.notification-container')) return;
    document.getElementById('notification-dropdown').classList.add('hidden');
  });
}
