// The Ozon shelf page: its six settings saved on every change, the open and voice-test buttons,
// and the list of goods waiting on the shelf; and the update card of the settings page with the
// update overlay. Both are repainted from every accepted snapshot: the shell calls `paint`; this
// script has no timer of its own.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const FIELDS = ['polka-enabled', 'polka-voice', 'polka-poll', 'polka-browser', 'polka-launch', 'polka-voice-source'];
  const URGENT_SECONDS = 300;
  let saving = false;
  // The update view painted last, the version whose offer the operator put off, and whether a
  // manual check runs.
  let latest = null;
  let dismissed = '';
  let checking = false;

  const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  function rpc(cmd, args = {}) {
    const wendle = window.__WENDLE__;
    if (!wendle) return Promise.reject('Нет связи с программой.');
    return wendle.core.invoke(cmd, args);
  }

  function feedback(message, isError = false, line = $('polka-feedback')) {
    line.textContent = message;
    line.classList.toggle('error', Boolean(isError && message));
    line.hidden = !message;
  }

  // The time left as the operator reads it, and whether it calls for haste.
  function timeText(item) {
    if (item.overdue) return 'Срок истёк';
    if (item.remaining_seconds === null || item.remaining_seconds === undefined) return 'Срок не указан';
    return 'Осталось ' + Math.ceil(item.remaining_seconds / 60) + ' мин';
  }

  const isUrgent = (item) => item.remaining_seconds !== null && item.remaining_seconds !== undefined &&
    item.remaining_seconds <= URGENT_SECONDS;

  function checkedText(lastChecked) {
    if (!lastChecked) return 'Ожидаем первую проверку';
    const time = new Date(lastChecked * 1000).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
    return 'Проверено ' + time;
  }

  function readConfig() {
    return {
      enabled: $('polka-enabled').checked,
      voice: $('polka-voice').checked,
      poll_seconds: Number($('polka-poll').value),
      browser: $('polka-browser').value,
      launch_browser: $('polka-launch').checked,
      voice_source: $('polka-voice-source').value,
    };
  }

  function showConfig(config) {
    $('polka-enabled').checked = config.enabled;
    $('polka-voice').checked = config.voice;
    $('polka-poll').value = String(config.poll_seconds);
    $('polka-browser').value = config.browser;
    $('polka-launch').checked = config.launch_browser;
    $('polka-voice-source').value = config.voice_source;
  }

  async function save() {
    if (saving) return;
    saving = true;
    for (const id of FIELDS) $(id).disabled = true;
    try {
      await rpc('save_polka', { config: readConfig() });
      feedback('Настройки сохранены');
    } catch (error) {
      feedback(messageOf(error), true);
    } finally {
      saving = false;
      for (const id of FIELDS) $(id).disabled = false;
    }
  }

  async function testVoice(button, urgent) {
    button.disabled = true;
    feedback('Слушайте напоминание…');
    try {
      const text = await rpc('test_polka_voice', { urgent });
      feedback(text || 'Проверка голоса завершена');
    } catch (error) {
      feedback(messageOf(error), true);
    } finally {
      button.disabled = false;
    }
  }

  function itemRow(item) {
    const row = document.createElement('li');
    row.className = 'polka-product';
    const text = document.createElement('div');
    const name = document.createElement('strong');
    name.textContent = item.name;
    const place = document.createElement('small');
    place.textContent = item.shelf + ' · ' + item.pvz;
    text.append(name, place);
    const time = document.createElement('span');
    time.className = 'polka-time';
    time.textContent = timeText(item);
    time.classList.toggle('urgent', isUrgent(item));
    row.append(text, time);
    return row;
  }

  function paintPolka(view) {
    if (!saving) showConfig(view.config);
    $('polka-count').textContent = String(view.active_count);
    $('polka-status').textContent = view.message;
    $('polka-checked').textContent = checkedText(view.last_checked);
    $('polka-empty').hidden = view.active_count > 0;
    $('polka-products').replaceChildren(...view.items.map(itemRow));
    feedback(view.voice_error || '', true, $('polka-voice-error'));
  }

  // While an update downloads or installs the overlay covers the window with no way to close
  // it; a downloaded update is offered there when it is not installed by itself.
  function paintUpdates(view) {
    if (!view) return;
    latest = view;
    $('auto-updates').checked = view.automatic;
    $('update-status').textContent = view.message;
    $('install-update').hidden = view.state !== 'ready';
    const active = view.state === 'downloading' || view.state === 'installing';
    const offer = view.state === 'ready' && !view.automatic && view.version !== dismissed;
    $('update-overlay').hidden = !(active || offer);
    $('update-message').textContent = view.message;
    $('update-title').textContent = view.version ? 'Кавител ' + view.version : 'Обновление Кавитела';
    $('update-progress').value = view.progress;
    $('update-progress').hidden = view.state === 'ready';
    $('update-notes').textContent = view.notes;
    $('update-now').hidden = view.state !== 'ready';
    $('update-later').hidden = active;
  }

  async function checkUpdates(button) {
    if (checking) return;
    checking = true;
    button.disabled = true;
    try {
      const view = await rpc('check_updates');
      paintUpdates(view);
      feedback(view.message, view.state === 'error', $('update-feedback'));
    } catch (error) {
      feedback(messageOf(error), true, $('update-feedback'));
    } finally {
      checking = false;
      button.disabled = false;
    }
  }

  // Success shows with the next snapshots; a refusal stays in the overlay until then.
  function installUpdate() {
    rpc('install_update').catch((error) => {
      feedback(messageOf(error), true, $('update-feedback'));
      $('update-message').textContent = messageOf(error);
    });
  }

  function paint(polka, updates) {
    paintUpdates(updates);
    if (polka) paintPolka(polka);
  }

  for (const id of FIELDS) $(id).addEventListener('change', save);
  $('open-polka').addEventListener('click', () => {
    rpc('open_polka').catch((error) => feedback(messageOf(error), true));
  });
  $('test-polka-voice').addEventListener('click', (event) => testVoice(event.currentTarget, false));
  $('test-polka-urgent').addEventListener('click', (event) => testVoice(event.currentTarget, true));
  $('auto-updates').addEventListener('change', (event) => {
    rpc('set_auto_updates', { enabled: event.currentTarget.checked })
      .catch((error) => feedback(messageOf(error), true, $('update-feedback')));
  });
  $('check-updates').addEventListener('click', (event) => checkUpdates(event.currentTarget));
  $('install-update').addEventListener('click', installUpdate);
  $('update-now').addEventListener('click', installUpdate);
  $('update-later').addEventListener('click', () => {
    dismissed = latest ? latest.version : '';
    $('update-overlay').hidden = true;
  });

  window.KavitelPolkaUI = Object.freeze({ paint, timeText, isUrgent });
})();
