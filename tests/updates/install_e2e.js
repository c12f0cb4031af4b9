// Runs in the real page of the install test. It checks for updates at once; when the check has
// downloaded one, it waits until the window is shown (the test's sign that it may go on), then
// installs. Should the program still run after that, the installation failed: the page checks
// the failure's sentence, the view and that a print request is no longer refused as updating, and only then ends the
// program through `exit_app`. The new program's page finds no newer update and does nothing.
(() => {
  'use strict';
  const invoke = (cmd, args) => window.__WENDLE__.core.invoke(cmd, args);
  const shown = () => new Promise((resolve) => {
    const check = () => {
      if (document.visibilityState === 'visible') resolve();
      else setTimeout(check, 100);
    };
    check();
  });
  const refusal = (promise) => promise.then(() => null, (error) => error);
  const request = { id: 'after-update', value: '12345', code: '', source: 'manual' };

  async function run() {
    const { version } = await invoke('snapshot', {});
    const view = await invoke('check_updates', {});
    if (view.state !== 'ready' || view.version === version || view.progress !== 100) return;
    await shown();
    const failed = await refusal(invoke('install_update', {}));
    if (failed !== 'Не удалось запустить установку обновления.') return;
    const { updates } = await invoke('snapshot', {});
    // The sentence, then the system's description of the cause.
    const sentence = 'Не удалось начать установку. Попробуйте ещё раз. ';
    if (updates.state !== 'ready' || !updates.message.startsWith(sentence) ||
        !updates.message.endsWith(')')) return;
    // Admitted up to the printer choice, which a new data folder lacks.
    const printing = await refusal(invoke('enqueue', { request }));
    if (printing !== 'Сначала выберите принтер в приложении Кавител.') return;
    invoke('exit_app', {});
  }

  window.addEventListener('DOMContentLoaded', () => { run(); });
})();
