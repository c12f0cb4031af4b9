// Runs in the real page of the window test. Checks the snapshot and a refused command through
// the web view, that the UI paints its first snapshot under the page policy without a
// violation, and that local storage and the modal dialog work; once the window is shown (by a
// second launch) it leaves through `exit_app`, and only then: a failed check leaves the program
// running, which the test sees as a failure. The hidden start is checked by the test itself: on
// a loaded machine the page may load only after the second launch has shown the window.
(() => {
  'use strict';
  const invoke = (cmd, args) => window.__WENDLE__.core.invoke(cmd, args);
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => { violations += 1; });
  const painted = (expected) => new Promise((resolve) => {
    const check = () => {
      const version = document.getElementById('version');
      if (version && version.textContent === 'Версия ' + expected) resolve();
      else setTimeout(check, 100);
    };
    check();
  });

  function dialogOpens() {
    const dialog = document.getElementById('guide-lightbox');
    dialog.showModal();
    const open = dialog.open && dialog.matches(':modal');
    dialog.close();
    return open && !dialog.open;
  }
  const shown = () => new Promise((resolve) => {
    const check = () => {
      if (document.visibilityState === 'visible') resolve();
      else setTimeout(check, 100);
    };
    check();
  });

  async function run() {
    const snapshot = await invoke('snapshot', {});
    if (!/^\d+\.\d+\.\d+/.test(snapshot.version) || !Array.isArray(snapshot.jobs)) return;
    if (Object.keys(snapshot)[0] !== 'development' || Object.keys(snapshot.settings)[0] !== 'ui_scale') return;
    const refused = await invoke('plugin:updater|check', {}).then(() => null, (error) => error);
    if (typeof refused !== 'string' || !refused.includes('plugin:updater|check')) return;
    await painted(snapshot.version);
    if (violations || window.localStorage.getItem('kavitel-ui-theme') !== 'light' || !dialogOpens()) return;
    await shown();
    setTimeout(() => invoke('exit_app', {}), 3000);  // time for the test's screenshot
  }

  window.addEventListener('DOMContentLoaded', () => { run(); });
})();
