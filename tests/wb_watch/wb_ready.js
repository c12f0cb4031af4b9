// Runs in the real page of the end-to-end test. Once the Wildberries status line shows the base
// watched (its baseline taken), it prints one manual label: the test's sign that every cell
// written from then on must print.
(() => {
  'use strict';
  const invoke = (cmd, args) => window.__WENDLE__.core.invoke(cmd, args);

  async function wait_for_watching() {
    const snapshot = await invoke('snapshot', {});
    if (snapshot.wb_status !== 'Включена · ожидаем новые ячейки WB') {
      setTimeout(wait_for_watching, 100);
      return;
    }
    await invoke('enqueue', {request: {id: 'watching', value: 'ГОТОВО', source: 'manual'}});
  }

  window.addEventListener('DOMContentLoaded', () => { wait_for_watching(); });
})();
