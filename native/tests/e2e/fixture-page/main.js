// Fixture page of the shell's end-to-end tests: records what the bridge looked like when the
// page's first script ran, then shows the version.
window.bridgeAtStart = typeof window.nookHost;
document.addEventListener('DOMContentLoaded', async () => {
  const status = document.getElementById('status');
  try {
    status.textContent = 'Version ' + (await window.nookHost.version());
  } catch (e) {
    status.textContent = 'failed: ' + e;
  }
  status.dataset.ready = 'yes';
});
