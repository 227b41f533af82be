// What a person sees of the application update, read inside the page. Both the page tests
// (Playwright's page.evaluate) and the end-to-end tests (WebDriver's executeScript) run these
// functions in the page, so they close over nothing.
'use strict';

// The update dialog: whether it is open, its texts, and the state of its buttons.
function readUpdateDialog() {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !$(id).classList.contains('hidden');
  return {
    open: shown('modal-update'),
    newVersion: $('update-new-version').textContent,
    currentVersion: $('update-current-version').textContent,
    notes: shown('update-notes') ? $('update-notes').textContent : null,
    notesMarkup: $('update-notes').children.length,
    progress: shown('update-progress') ? $('update-progress-text').textContent : null,
    bar: $('update-progress-fill').style.width,
    later: !$('btn-update-later').disabled,
    main: { enabled: !$('btn-update-now').disabled, label: $('btn-update-now').textContent },
  };
}

// The Settings dialog's status line. A page without it gets a stand-in line, so that what the
// update area writes there can be read all the same.
function readUpdateStatus() {
  let line = document.getElementById('update-status');
  if (!line) {
    line = document.createElement('p');
    line.id = 'update-status';
    line.className = 'settings-status';
    document.body.appendChild(line);
  }
  return { text: line.textContent, cls: line.className };
}

module.exports = { readUpdateDialog, readUpdateStatus };
