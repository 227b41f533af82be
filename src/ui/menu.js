// The header's menu: Settings and About.

export function closeMenu() {
  document.getElementById('menu-dropdown').classList.add('hidden');
}

// `openSettings` and `openAbout` open their dialogs once the menu has closed. The items'
// clicks travel on, so they also close an open notification list.
export function initMenu({openSettings, openAbout} = {}) {
  const dropdown = document.getElementById('menu-dropdown');
  document.getElementById('btn-menu').addEventListener('click', (e) => {
    e.stopPropagation();
    dropdown.classList.toggle('hidden');
  });
  document.addEventListener('click', closeMenu);
  const item = (id, open) => {
    document.getElementById(id).addEventListener('click', () => {
      closeMenu();
      if (open) open();
    });
  };
  item('menu-settings', openSettings);
  item('menu-about', openAbout);
}
