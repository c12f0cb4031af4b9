// Runs in the real page of the exit test: thirty manual labels, admitted one after another.
(() => {
  'use strict';
  const invoke = (cmd, args) => window.__WENDLE__.core.invoke(cmd, args);

  window.addEventListener('DOMContentLoaded', async () => {
    for (let i = 1; i <= 30; ++i) {
      await invoke('enqueue', {request: {id: 'label-' + i, value: String(i), source: 'manual'}});
    }
  });
})();
