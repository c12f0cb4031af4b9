// The updater's addition to window.__WENDLE__. Its commands pass the same check as every other
// call; no window of this program is granted them, so the UI drives updates through the
// program's own commands.
(() => {
  'use strict';
  const wendle = window.__WENDLE__;
  if (!wendle) return;
  const invoke = wendle.core.invoke;

  async function check(options = {}) {
    const update = await invoke('plugin:updater|check', options);
    if (!update) return null;
    const rid = update.rid;
    return Object.assign({}, update, {
      download: (opts = {}) => invoke('plugin:updater|download', { ...opts, rid }),
      install: () => invoke('plugin:updater|install', { rid }),
      downloadAndInstall: (opts = {}) => invoke('plugin:updater|download_and_install', { ...opts, rid }),
    });
  }

  wendle.updater = Object.freeze({ check });
})();
