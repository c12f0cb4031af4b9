// The window's main script: the frame (pages, theme, scale, pause pill, polling of the state
// snapshot), the print page with its label editor, preview, manual print and connection card,
// the assistant page and the settings page. Everything shown comes from the snapshot; every
// change goes through a command. Outside text enters the page only as text.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const all = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const wendle = window.__WENDLE__;
  const core = wendle && wendle.core;

  const WAIT = 'Подождите загрузки настроек.';
  const BAD_COPIES = 'Некорректный источник или количество копий (1–10).';
  const POLL_MS = 1500;
  const PREVIEW_DELAY_MS = 200;
  const MAX_PICTURE_BYTES = 4194304;
  const PAGE_TITLES = {
    print: 'Печать этикеток',
    guide: 'Инструкция',
    assistant: 'Ассистент Ozon',
    polka: 'Ozon Полка · уведомления',
    settings: 'Настройки',
  };
  const UI_SCALES = [100, 110, 125, 150, 175, 200];
  const KINDS = ['ozon', 'ozon_shelf', 'wb'];
  const MOON = 'M20 14.5A8 8 0 0 1 9.5 4 8 8 0 1 0 20 14.5Z';
  const SUN = 'M12 8a4 4 0 1 0 0 8 4 4 0 1 0 0-8ZM12 2v2.2M12 19.8V22M4.9 4.9l1.6 1.6M17.5 17.5l1.6 1.6' +
    'M2 12h2.2M19.8 12H22M4.9 19.1l1.6-1.6M17.5 6.5l1.6-1.6';
  const JOB_TEXTS = {
    queued: 'Этикетка ожидает печати',
    printing: 'Передаём этикетку принтеру…',
    submitted: 'Этикетка передана принтеру',
    saved: 'Этикетка сохранена',
    error: 'Не удалось напечатать этикетку',
    uncertain: 'Проверьте этикетку на принтере',
  };

  // Shell state: the last accepted snapshot, the one-action guard, the poll guard and the saves
  // in flight (a snapshot taken during one of them would repaint old values).
  const ui = {
    current: null,
    busy: false,
    refreshing: false,
    connectionSaving: false,
    uiScaling: false,
    printerSaving: false,
    assistantSaving: false,
    themeChanging: false,
  };

  // Print page state.
  const print = {
    activeProfile: null,
    activeMarket: 'ozon',
    marketChosen: false,
    drafts: {},
    samples: { ozon: '12-7', ozon_shelf: 'П-17', wb: '12' },
    thumbnail: null,
    artworkTarget: null,
    painted: null,
    manualJob: null,
    previewTimer: null,
    generation: 0,
  };

  const connection = { wbPathDirty: false, clients: null };

  const clone = (value) => JSON.parse(JSON.stringify(value));
  // A command fails with its sentence as a string; the page's own failures are Errors.
  const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  function rpc(cmd, args = {}) {
    if (!core) return Promise.reject('Нет связи с программой.');
    return core.invoke(cmd, args);
  }

  function feedback(message, isError = false, line = $('action-feedback')) {
    line.textContent = message;
    line.classList.toggle('error', Boolean(isError && message));
    line.hidden = !message;
  }

  async function action(step, line = $('action-feedback')) {
    feedback('', false, line);
    if (ui.busy) return;
    ui.busy = true;
    try {
      await step();
    } catch (error) {
      feedback(messageOf(error), true, line);
    } finally {
      ui.busy = false;
    }
  }

  const savingAny = () => ui.connectionSaving || ui.uiScaling || ui.printerSaving ||
    ui.assistantSaving || ui.themeChanging;

  // ---- Polling ----

  async function refresh() {
    if (ui.refreshing) return;
    ui.refreshing = true;
    try {
      const first = !ui.current;
      const snapshot = await rpc('snapshot');
      if (savingAny()) return;
      ui.current = snapshot;
      await paint(first);
    } finally {
      ui.refreshing = false;
    }
  }

  async function paint(first) {
    const snapshot = ui.current;
    if (window.KavitelPolkaUI) window.KavitelPolkaUI.paint(snapshot.polka, snapshot.updates);
    paintScale();
    paintTheme();
    paintAssistant();
    updateProfiles();
    let printerFailure = null;
    if (first) {
      try {
        await loadPrinters();
      } catch (error) {
        printerFailure = error;
      }
    }
    paintPrinterSelection();
    $('version').textContent = 'Версия ' + snapshot.version;
    paintPause();
    paintConnection();
    const error = snapshot.bridge_error || '';
    $('global-error').textContent = error;
    $('global-error').hidden = !error;
    paintManualStatus();
    paintClients();
    paintSaveState();
    if (printerFailure) throw printerFailure;
  }

  function showPollFailure(error) {
    $('global-error').textContent = messageOf(error);
    $('global-error').hidden = false;
  }

  // ---- Pages ----

  function page(name) {
    const connect = name === 'connect';
    if (connect) name = 'print';
    if (!Object.hasOwn(PAGE_TITLES, name)) return;
    for (const section of all('.page')) section.hidden = section.id !== 'page-' + name;
    for (const button of all('[data-tab]')) button.classList.toggle('active', button.dataset.tab === name);
    $('page-title').textContent = PAGE_TITLES[name];
    $('compact-page').value = name;
    window.scrollTo(0, 0);
    feedback('');
    if (connect) $('work-connection').scrollIntoView({ block: 'start' });
  }

  // ---- Theme ----

  // The settings page's own line for a theme or scale failure while that page is shown; the
  // shared line otherwise, since the header's buttons act from every page.
  const ownLine = (line) => ($('page-settings').hidden ? $('action-feedback') : line);

  const themeOf = () => (ui.current && ui.current.settings.ui_theme) || 'light';

  function paintTheme() {
    const theme = themeOf();
    document.documentElement.setAttribute('data-theme', theme);
    try {
      window.localStorage.setItem('kavitel-ui-theme', theme);
    } catch (error) {
      // The saved setting stays authoritative.
    }
    const dark = theme === 'dark';
    const locked = !ui.current || ui.themeChanging;
    const select = $('ui-theme');
    select.value = theme;
    select.disabled = locked;
    const toggle = $('theme-toggle');
    toggle.disabled = locked;
    toggle.setAttribute('aria-pressed', String(dark));
    const label = dark ? 'Включить светлую тему' : 'Включить тёмную тему';
    toggle.title = label;
    toggle.setAttribute('aria-label', label);
    $('theme-icon').setAttribute('d', dark ? SUN : MOON);
  }

  async function changeTheme(theme) {
    if (!ui.current || ui.themeChanging) return;
    ui.themeChanging = true;
    paintTheme();
    feedback('', false, $('theme-error'));
    try {
      ui.current.settings.ui_theme = await rpc('set_ui_theme', { theme });
    } catch (error) {
      feedback(messageOf(error), true, ownLine($('theme-error')));
    } finally {
      ui.themeChanging = false;
      paintTheme();
    }
  }

  // ---- Interface scale ----

  const scaleOf = () => (ui.current && ui.current.settings.ui_scale) || 100;

  function stepScale(direction) {
    const position = UI_SCALES.indexOf(scaleOf());
    const next = Math.min(Math.max(position + direction, 0), UI_SCALES.length - 1);
    return UI_SCALES[position < 0 ? 0 : next];
  }

  function paintScale() {
    const scale = scaleOf();
    const locked = !ui.current || ui.uiScaling;
    const select = $('ui-scale');
    select.value = String(scale);
    select.disabled = locked;
    const reset = $('scale-reset');
    reset.textContent = scale + '%';
    reset.setAttribute('aria-label', 'Масштаб ' + scale + '%. Вернуть 100%');
    reset.disabled = locked;
    $('scale-down').disabled = locked || scale === 100;
    $('scale-up').disabled = locked || scale === 200;
  }

  async function setScale(percent) {
    if (!ui.current || ui.uiScaling || percent === scaleOf()) return;
    ui.uiScaling = true;
    paintScale();
    feedback('', false, $('scale-error'));
    try {
      ui.current.settings.ui_scale = await rpc('set_ui_scale', { percent });
    } catch (error) {
      feedback(messageOf(error), true, ownLine($('scale-error')));
    } finally {
      ui.uiScaling = false;
      paintScale();
    }
  }

  const SCALE_KEYS = {
    Equal: () => stepScale(1),
    NumpadAdd: () => stepScale(1),
    Minus: () => stepScale(-1),
    NumpadSubtract: () => stepScale(-1),
    Digit0: () => 100,
    Numpad0: () => 100,
  };

  function onScaleKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || !Object.hasOwn(SCALE_KEYS, event.code)) return;
    event.preventDefault();
    if (event.repeat) return;
    setScale(SCALE_KEYS[event.code]());
  }

  // ---- Pause pill ----

  function paintPause() {
    const paused = ui.current.settings.auto_print === false;
    const pill = $('pause');
    pill.classList.toggle('paused', paused);
    $('pause-label').textContent = paused ? 'Автопечать на паузе' : 'Автопечать включена';
    pill.title = paused ? 'Продолжить автоматическую печать' : 'Приостановить автоматическую печать';
  }

  function togglePause() {
    action(async () => {
      if (!ui.current) return;
      const settings = clone(ui.current.settings);
      settings.auto_print = !settings.auto_print;
      await rpc('save_settings', { settings });
      ui.current.settings = settings;
      await refresh();
    });
  }

  // ---- Print page: label editor ----

  const marketOf = (kind) => (kind === 'wb' ? 'wb' : 'ozon');

  function getSettings() {
    if (!ui.current) throw new Error(WAIT);
    const settings = clone(ui.current.settings);
    for (const kind of KINDS) {
      if (print.drafts[kind]) settings.profiles[kind] = clone(print.drafts[kind]);
      settings.profiles[kind].printer = settings.printer;
      settings.profiles[kind].rotate = true;
    }
    settings.autostart = true;
    return settings;
  }

  const shownProfile = () => getSettings().profiles[print.activeProfile];
  const paintedPair = () => JSON.stringify([print.activeProfile, getSettings().profiles]);

  function updateProfiles() {
    const snapshot = ui.current;
    const connected = { ozon: snapshot.clients.length > 0, wb: snapshot.settings.wb_configured === true };
    if (!print.marketChosen && !print.activeProfile) {
      print.activeMarket = connected.ozon ? 'ozon' : connected.wb ? 'wb' : 'ozon';
    }
    paintTabs();
    $('print-welcome').hidden = connected[print.activeMarket];
    if (!print.activeProfile || marketOf(print.activeProfile) !== print.activeMarket) {
      chooseKind(print.activeMarket);
      return;
    }
    if (paintedPair() !== print.painted) {
      repaintEditor();
      schedulePreview();
    }
  }

  function chooseKind(kind) {
    if (print.activeProfile) print.samples[print.activeProfile] = $('label-value').value;
    print.activeProfile = kind;
    $('label-value').value = print.samples[kind];
    print.activeMarket = marketOf(kind);
    repaintEditor();
    schedulePreview();
  }

  function selectMarket(market) {
    if (print.activeProfile) print.samples[print.activeProfile] = $('label-value').value;
    print.activeMarket = market;
    print.marketChosen = true;
    if (ui.current) updateProfiles();
    else paintTabs();
  }

  function paintTabs() {
    for (const tab of all('[data-market]')) {
      const active = tab.dataset.market === print.activeMarket;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-pressed', String(active));
    }
    for (const tab of all('[data-profile-id]')) {
      const active = tab.dataset.profileId === print.activeProfile;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-pressed', String(active));
    }
    $('ozon-types').hidden = print.activeMarket === 'wb';
  }

  // A select shows a saved value that is none of its options by gaining an option for it.
  function selectValue(select, value) {
    const text = String(value);
    if (!Array.from(select.options).some((option) => option.value === text)) {
      select.add(new Option(text, text));
    }
    select.value = text;
  }

  function setControl(control, value) {
    if (control.type === 'checkbox') control.checked = Boolean(value);
    else if (control.tagName === 'SELECT') selectValue(control, value);
    else control.value = value === undefined || value === null ? '' : String(value);
  }

  function controlValue(control) {
    if (control.type === 'checkbox') return control.checked;
    const numeric = control.type === 'number' || control.dataset.profile === 'dpi' ||
      control.dataset.profile === 'number_scale';
    return numeric ? Number(control.value) : control.value;
  }

  function repaintEditor() {
    const kind = print.activeProfile;
    const profile = shownProfile();
    for (const control of all('[data-profile]')) setControl(control, profile[control.dataset.profile]);
    $('full-number-row').hidden = kind === 'ozon_shelf';
    $('shelf-prefix-row').hidden = kind !== 'ozon_shelf';
    $('flow-samples').hidden = kind !== 'ozon';
    paintTabs();
    paintPeel();
    syncPreset();
    paintSaveState();
    paintArtwork(profile);
    print.painted = paintedPair();
  }

  function paintPeel() {
    $('peel-row').hidden = document.querySelector('[data-profile="method"]').value !== 'tspl';
  }

  function syncPreset() {
    const width = Number(document.querySelector('[data-profile="width_mm"]').value);
    const height = Number(document.querySelector('[data-profile="height_mm"]').value);
    const preset = $('label-preset');
    const key = width + ',' + height;
    preset.value = Array.from(preset.options).some((option) => option.value === key) ? key : 'custom';
    $('custom-size').hidden = preset.value !== 'custom';
  }

  function choosePreset() {
    const value = $('label-preset').value;
    if (value === 'custom') {
      $('custom-size').hidden = false;
      return;
    }
    const [width, height] = value.split(',');
    document.querySelector('[data-profile="width_mm"]').value = width;
    document.querySelector('[data-profile="height_mm"]').value = height;
    capture();
  }

  function setDraft(kind, profile) {
    if (JSON.stringify(profile) === JSON.stringify(ui.current.settings.profiles[kind])) delete print.drafts[kind];
    else print.drafts[kind] = profile;
  }

  const baseProfile = (kind) => clone(print.drafts[kind] || ui.current.settings.profiles[kind]);

  function capture() {
    if (!ui.current || !print.activeProfile) return;
    const kind = print.activeProfile;
    const profile = baseProfile(kind);
    for (const control of all('[data-profile]')) profile[control.dataset.profile] = controlValue(control);
    setDraft(kind, profile);
    paintSaveState();
    syncPreset();
    paintArtwork(shownProfile());
    paintPeel();
    print.painted = paintedPair();
    schedulePreview();
  }

  function changeProfile(kind, changes) {
    setDraft(kind, Object.assign(baseProfile(kind), changes));
    paintSaveState();
    if (kind === print.activeProfile) {
      repaintEditor();
      schedulePreview();
    }
  }

  function paintSaveState() {
    const line = $('save-state');
    if (!ui.current) return;
    const dirty = Object.keys(print.drafts).length > 0;
    line.textContent = dirty ? 'Есть несохранённые настройки этикеток' : 'Настройки сохранены';
    line.classList.toggle('dirty', dirty);
  }

  // The picture as the label prints it: a pixel is black where its bit is set.
  function thumbnail(artwork) {
    const canvas = document.createElement('canvas');
    canvas.width = artwork.width;
    canvas.height = artwork.height;
    const context = canvas.getContext('2d');
    const image = context.createImageData(artwork.width, artwork.height);
    const bits = atob(artwork.bitmap);
    const rowBytes = Math.ceil(artwork.width / 8);
    for (let y = 0; y < artwork.height; y += 1) {
      for (let x = 0; x < artwork.width; x += 1) {
        const set = (bits.charCodeAt(y * rowBytes + (x >> 3)) >> (7 - (x & 7))) & 1;
        const at = (y * artwork.width + x) * 4;
        const shade = set ? 0 : 255;
        image.data[at] = shade;
        image.data[at + 1] = shade;
        image.data[at + 2] = shade;
        image.data[at + 3] = 255;
      }
    }
    context.putImageData(image, 0, 0);
    return canvas.toDataURL('image/png');
  }

  function paintArtwork(profile) {
    const custom = (profile.label_style || 'plain') === 'custom';
    const artwork = profile.artwork;
    if (!custom) feedback('', false, $('artwork-result'));
    $('artwork-empty').hidden = !(custom && !artwork);
    $('artwork-controls').hidden = !(custom && artwork);
    if (artwork) {
      const text = JSON.stringify(artwork);
      if (text !== print.thumbnail) {
        print.thumbnail = text;
        $('artwork-preview').src = thumbnail(artwork);
      }
      $('artwork-name').textContent = artwork.name;
    }
    const frame = profile.artwork_placement === 'frame';
    $('artwork-size-row').hidden = frame;
    $('artwork-frame-row').hidden = !frame;
    $('artwork-layout-hint').textContent = frame
      ? 'Картинка растягивается под формат этикетки. Её центр очищается для номера, кода и свободных полей вокруг него.'
      : 'Пропорции картинки сохраняются. На маленькой этикетке её высота ограничивается, чтобы оставить место номеру и коду.';
  }

  function openPictureDialog() {
    if (!print.activeProfile) return;
    print.artworkTarget = print.activeProfile;
    $('artwork-file').value = '';
    $('artwork-file').click();
  }

  function readBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).split(',')[1] || '');
      reader.onerror = () => reject(new Error('Не удалось открыть картинку.'));
      reader.readAsDataURL(file);
    });
  }

  // A refusal is shown in the picture block, where the operator is looking (the block may
  // lie far below the window's top), and scrolled into view.
  function importPicture() {
    const file = $('artwork-file').files[0];
    const target = print.artworkTarget || print.activeProfile;
    if (!file || !target) return;
    const line = $('artwork-result');
    action(async () => {
      if (file.size > MAX_PICTURE_BYTES) throw new Error('Выберите картинку размером до 4 МБ.');
      const data = await readBase64(file);
      const artwork = await rpc('import_artwork', { data, name: file.name });
      changeProfile(target, { artwork, label_style: 'custom' });
    }, line).then(() => {
      if (!line.hidden) line.scrollIntoView({ block: 'nearest' });
    });
  }

  function removePicture() {
    if (!ui.current || !print.activeProfile) return;
    const changes = { artwork: null };
    if (shownProfile().label_style === 'custom') changes.label_style = 'plain';
    changeProfile(print.activeProfile, changes);
  }

  function resetProfile() {
    action(async () => {
      if (!ui.current || !print.activeProfile) return;
      const kind = print.activeProfile;
      const profile = await rpc('default_print_profile');
      profile.printer = ui.current.settings.printer;
      changeProfile(kind, profile);
    });
  }

  async function saveAll() {
    const settings = getSettings();
    const noted = JSON.stringify(print.drafts);
    await rpc('save_settings', { settings });
    ui.current.settings = settings;
    if (JSON.stringify(print.drafts) === noted) print.drafts = {};
    paintSaveState();
    await refresh();
  }

  // ---- Print page: printers ----

  async function loadPrinters() {
    const names = await rpc('printers');
    const select = $('printer');
    select.replaceChildren(new Option('Выберите принтер', ''));
    for (const name of names) select.add(new Option(name, name));
  }

  function paintPrinterSelection() {
    const select = $('printer');
    for (const option of all('option[data-missing]', select)) option.remove();
    const printer = ui.current.settings.printer;
    if (printer && !Array.from(select.options).some((option) => option.value === printer)) {
      const missing = new Option(printer + ' — не найден', printer);
      missing.dataset.missing = '';
      select.add(missing);
    }
    select.value = printer;
  }

  async function choosePrinter() {
    if (!ui.current || ui.printerSaving) return;
    const select = $('printer');
    const printer = select.value;
    ui.printerSaving = true;
    select.disabled = true;
    feedback('', false, $('printer-result'));
    try {
      await rpc('set_printer', { printer });
      const settings = ui.current.settings;
      settings.printer = printer;
      for (const kind of KINDS) settings.profiles[kind].printer = printer;
      for (const draft of Object.values(print.drafts)) draft.printer = printer;
      feedback(printer ? 'Принтер выбран для всех этикеток' : 'Выберите устройство для печати', false, $('printer-result'));
    } catch (error) {
      feedback(messageOf(error), true, $('printer-result'));
      paintPrinterSelection();
    } finally {
      ui.printerSaving = false;
      select.disabled = false;
    }
  }

  // ---- Print page: preview and manual print ----

  function uuid() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join('-');
  }

  // The copies field is checked here: the command's reader would refuse a negative or
  // fractional number with its own technical text, not the field's sentence.
  function buildRequest(source) {
    if (!print.activeProfile) throw new Error(WAIT);
    const copies = Number($('label-copies').value);
    if (!Number.isInteger(copies) || copies < 1 || copies > 10) throw new Error(BAD_COPIES);
    return {
      id: uuid(),
      value: $('label-value').value.trim(),
      code: $('label-code').value.trim(),
      source,
      copies,
      profile: print.activeProfile,
    };
  }

  const isFlowLabel = (kind, text) => kind === 'ozon' && /^(ВП|ПП)-[0-9]+$/.test(text.trim());

  function schedulePreview() {
    clearTimeout(print.previewTimer);
    $('flow-note').hidden = !isFlowLabel(print.activeProfile, $('label-value').value);
    print.generation += 1;
    if (!print.activeProfile) return;
    const generation = print.generation;
    $('preview').hidden = true;
    $('preview-message').textContent = 'Обновляем этикетку…';
    $('preview-message').hidden = false;
    print.previewTimer = setTimeout(() => runPreview(generation), PREVIEW_DELAY_MS);
  }

  async function runPreview(generation) {
    try {
      const settings = getSettings();
      const profile = settings.profiles[print.activeProfile];
      $('preview-size').textContent = profile.width_mm + ' × ' + profile.height_mm + ' мм';
      const picture = await rpc('preview', { settings, request: buildRequest('test') });
      if (generation !== print.generation) return;
      $('preview').src = picture;
      $('preview').hidden = false;
      $('preview-message').hidden = true;
    } catch (error) {
      if (generation !== print.generation) return;
      $('preview').hidden = true;
      $('preview-message').textContent = messageOf(error);
      $('preview-message').hidden = false;
    }
  }

  function printLabel() {
    action(async () => {
      const request = buildRequest('manual');
      await saveAll();
      await rpc('enqueue', { request });
      print.manualJob = request.id;
      await refresh();
    }, $('print-result'));
  }

  function paintManualStatus() {
    if (!print.manualJob) return;
    const job = ui.current.jobs.find((entry) => entry.request.id === print.manualJob);
    if (!job) return;
    const failed = job.status === 'error' || job.status === 'uncertain';
    const text = (JOB_TEXTS[job.status] || 'Печать') + (failed ? '. ' + job.detail : '');
    feedback(text, failed, $('print-result'));
  }

  // ---- Print page: connection card ----

  function paintConnection() {
    const settings = ui.current.settings;
    $('ozon-summary').textContent = ui.current.clients.length ? 'Расширение подключено' : 'Подключите расширение';
    $('wb-summary').textContent = !settings.wb_configured ? 'Подключите приложение'
      : settings.wb_enabled ? 'Автопечать включена' : 'Подключён · автопечать выключена';
    $('wb-status').textContent = ui.current.wb_status;
    $('wb-status').hidden = !settings.wb_enabled;
    if (!connection.wbPathDirty) {
      $('wb-path').value = settings.wb_db;
      $('wb-source').value = settings.wb_source;
    }
    paintWbMode();
  }

  function paintWbMode() {
    const database = $('wb-source').value === 'database';
    const enabled = Boolean(ui.current && ui.current.settings.wb_enabled);
    $('wb-database-fields').hidden = !database;
    $('probe-wb').hidden = database;
    $('save-wb').textContent = enabled ? 'Отключить WB' : database ? 'Подключить базу' : 'Подключить WB';
  }

  function paintClients() {
    const text = JSON.stringify(ui.current.clients);
    if (text === connection.clients) return;
    connection.clients = text;
    const rows = ui.current.clients.map((client) => {
      const row = document.createElement('li');
      const name = document.createElement('span');
      name.textContent = client.name + ' · подключено';
      const unpair = document.createElement('button');
      unpair.type = 'button';
      unpair.className = 'text-link warning';
      unpair.textContent = 'Отключить';
      unpair.addEventListener('click', () => action(async () => {
        await rpc('unpair', { id: client.id });
        await refresh();
      }));
      row.append(name, unpair);
      return row;
    });
    $('clients').replaceChildren(...rows);
  }

  function editWb() {
    connection.wbPathDirty = true;
    $('wb-error').hidden = true;
  }

  function setWbPath(path) {
    $('wb-path').value = path;
    editWb();
  }

  function pickWb() {
    action(async () => {
      const path = await rpc('pick_wb');
      if (path) setWbPath(path);
    });
  }

  function discoverWb() {
    action(async () => {
      const paths = await rpc('discover_wb');
      $('wb-found').replaceChildren();
      if (!paths.length) {
        feedback('Совместимая база не найдена. Откройте приложение WB или выберите файл вручную.');
        return;
      }
      for (const path of paths) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'secondary';
        button.textContent = path;
        button.addEventListener('click', () => setWbPath(path));
        $('wb-found').append(button);
      }
    });
  }

  function probeWb() {
    action(async () => {
      const line = $('wb-probe-result');
      feedback('Читаем окно WB…', false, line);
      let text;
      try {
        const reading = await rpc('wb_probe');
        text = reading.message;
        if (reading.card) text += ' · ячейка ' + reading.card.cell + ', штрихкод ' + reading.card.barcode;
      } catch (error) {
        text = messageOf(error);
      }
      feedback(text, false, line);
    });
  }

  const WB_CONTROLS = ['wb-source', 'wb-path', 'save-wb', 'pick-wb', 'discover-wb'];

  async function saveWb() {
    if (ui.busy || !ui.current) return;
    ui.busy = true;
    ui.connectionSaving = true;
    for (const id of WB_CONTROLS) $(id).disabled = true;
    $('wb-status').textContent = 'Сохраняем подключение…';
    $('wb-status').hidden = false;
    $('wb-error').hidden = true;
    try {
      const settings = clone(ui.current.settings);
      const connect = !settings.wb_enabled;
      settings.wb_enabled = connect;
      settings.wb_source = $('wb-source').value;
      if (connect) settings.wb_db = $('wb-path').value.trim();
      if (connect && settings.wb_source === 'database' && !settings.wb_db) {
        throw new Error('Сначала выберите базу WB: нажмите «Найти на компьютере» или «Выбрать файл».');
      }
      await rpc('save_settings', { settings });
      ui.current.settings = settings;
      if (connect) connection.wbPathDirty = false;
    } catch (error) {
      $('wb-error').textContent = messageOf(error);
      $('wb-error').hidden = false;
    } finally {
      ui.busy = false;
      ui.connectionSaving = false;
      for (const id of WB_CONTROLS) $(id).disabled = false;
      refresh().catch(showPollFailure);
    }
  }

  // ---- Assistant page ----

  const assistantControls = () => all('[data-assistant]');

  function paintAssistant() {
    if (!ui.current || ui.assistantSaving) return;
    const saved = ui.current.settings.ozon_assistant;
    for (const control of assistantControls()) setControl(control, saved[control.dataset.assistant]);
  }

  async function saveAssistant() {
    if (!ui.current || ui.assistantSaving) return;
    const config = clone(ui.current.settings.ozon_assistant);
    for (const control of assistantControls()) {
      config[control.dataset.assistant] = control.type === 'checkbox' ? control.checked : Number(control.value);
    }
    for (const control of assistantControls()) control.disabled = true;
    ui.assistantSaving = true;
    const line = $('assistant-result');
    feedback('', false, line);
    try {
      await rpc('save_ozon_assistant', { config });
      ui.current.settings.ozon_assistant = config;
      feedback('Настройки сохранены', false, line);
    } catch (error) {
      feedback(messageOf(error), true, line);
    } finally {
      ui.assistantSaving = false;
      for (const control of assistantControls()) control.disabled = false;
      paintAssistant();
    }
  }

  // ---- Wiring ----

  function wire() {
    for (const button of all('[data-tab]')) button.addEventListener('click', () => page(button.dataset.tab));
    document.querySelector('.brand').addEventListener('click', (event) => {
      event.preventDefault();
      page('print');
    });
    $('compact-page').addEventListener('change', () => page($('compact-page').value));
    $('theme-toggle').addEventListener('click', () => changeTheme(themeOf() === 'dark' ? 'light' : 'dark'));
    $('ui-theme').addEventListener('change', () => changeTheme($('ui-theme').value));
    $('scale-down').addEventListener('click', () => setScale(stepScale(-1)));
    $('scale-up').addEventListener('click', () => setScale(stepScale(1)));
    $('scale-reset').addEventListener('click', () => setScale(100));
    $('ui-scale').addEventListener('change', () => setScale(Number($('ui-scale').value)));
    document.addEventListener('keydown', onScaleKey);
    $('pause').addEventListener('click', togglePause);
    $('exit').addEventListener('click', () => rpc('exit_app').catch(() => {}));
    for (const button of all('[data-external]')) {
      button.addEventListener('click', () => action(() => rpc('open_help_link', { target: button.dataset.external })));
    }
    for (const button of all('[data-guide]')) {
      button.addEventListener('click', () => {
        page('guide');
        if (window.KavitelGuide) window.KavitelGuide.show(button.dataset.guide);
      });
    }

    for (const tab of all('[data-market]')) tab.addEventListener('click', () => selectMarket(tab.dataset.market));
    for (const tab of all('[data-profile-id]')) {
      tab.addEventListener('click', () => {
        if (ui.current) chooseKind(tab.dataset.profileId);
      });
    }
    for (const control of all('[data-profile]')) control.addEventListener('input', capture);
    for (const control of all('select[data-profile], input[type="checkbox"][data-profile]')) {
      control.addEventListener('change', capture);
    }
    $('label-preset').addEventListener('change', choosePreset);
    $('choose-artwork').addEventListener('click', openPictureDialog);
    $('replace-artwork').addEventListener('click', openPictureDialog);
    $('artwork-file').addEventListener('change', importPicture);
    $('remove-artwork').addEventListener('click', removePicture);
    $('reset-print-profile').addEventListener('click', resetProfile);
    document.querySelector('[data-save]').addEventListener('click', () => action(saveAll));
    $('refresh-printers').addEventListener('click', () => action(async () => {
      await loadPrinters();
      if (ui.current) paintPrinterSelection();
    }));
    $('printer').addEventListener('change', choosePrinter);

    for (const id of ['label-value', 'label-code', 'label-copies']) $(id).addEventListener('input', schedulePreview);
    for (const button of all('[data-sample]')) {
      button.addEventListener('click', () => {
        $('label-value').value = button.dataset.sample;
        schedulePreview();
      });
    }
    // The second click of a double click would print a second label once the first print's
    // action has already ended.
    $('print-label').addEventListener('click', (event) => {
      if (event.detail < 2) printLabel();
    });
    $('label-code').addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      if (!event.repeat) printLabel();
    });

    $('wb-source').addEventListener('change', () => {
      editWb();
      paintWbMode();
    });
    $('wb-path').addEventListener('input', editWb);
    $('pick-wb').addEventListener('click', pickWb);
    $('discover-wb').addEventListener('click', discoverWb);
    $('probe-wb').addEventListener('click', probeWb);
    $('save-wb').addEventListener('click', saveWb);

    for (const control of assistantControls()) control.addEventListener('change', saveAssistant);
  }

  wire();
  if (core) {
    refresh().catch((error) => feedback(messageOf(error), true));
    // A hidden window's snapshots would be painted for nobody: it polls again, at once, when shown.
    setInterval(() => { if (!document.hidden) refresh().catch(showPollFailure); }, POLL_MS);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) refresh().catch(showPollFailure);
    });
  } else {
    showPollFailure('Этот интерфейс работает внутри приложения Кавител. Запустите установленное приложение.');
  }
  if (window.KavitelGuide) window.KavitelGuide.init({ rpc, action, page, selectMarket });
})();
