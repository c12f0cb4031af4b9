// The page's rules, with the real scripts loaded in a jsdom window and the commands answered
// from a table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';

const UI = new URL('../../ui/', import.meta.url);
const read = (name) => readFileSync(new URL(name, UI), 'utf8');
const clone = (value) => JSON.parse(JSON.stringify(value));

const PROFILE = {
  printer: 'P1', width_mm: 58, height_mm: 40, dpi: 203, method: 'driver', code_mode: 'barcode', rotate: false,
  offset_x_mm: 0, offset_y_mm: 0, peel: false, full_number: true, number_scale: 85, number_bold: true,
  number_font: 'arial', shelf_prefix: 'П-', label_style: 'plain', artwork: null, artwork_placement: 'right',
  artwork_size_mm: 14, artwork_frame_mm: 2,
};

function snapshot(change = () => {}) {
  const value = {
    settings: {
      ui_scale: 100, ui_theme: 'light', printer: 'P1',
      ozon_assistant: { auto_tare: true, announce_count: true, scanner_focus: true, voice_pause_ms: 250 },
      profiles: { ozon: clone(PROFILE), ozon_shelf: clone(PROFILE), wb: clone(PROFILE) },
      auto_print: true, autostart: false, wb_enabled: false, wb_db: '', wb_source: 'window', wb_configured: false,
    },
    jobs: [], clients: [], wb_status: '', bridge_error: '', polka: null, updates: null, version: '0.6.3',
  };
  change(value);
  return value;
}

// The page with its four scripts, the commands answering from `answers` (a function of the
// arguments, or the snapshot). Resolves once the first snapshot is painted.
async function load(shown, answers = {}) {
  const dom = new JSDOM(read('index.html'), { runScripts: 'outside-only', url: 'http://127.0.0.1/' });
  const { window } = dom;
  window.matchMedia = () => ({ matches: false });
  window.scrollTo = () => {};
  const calls = [];
  window.__WENDLE__ = {
    core: {
      invoke: async (cmd, args) => {
        calls.push({ cmd, args: clone(args) });
        if (cmd === 'snapshot') return clone(shown);
        if (cmd === 'printers') return ['P1'];
        if (answers[cmd]) return answers[cmd](args);
        throw 'Команда `' + cmd + '` не найдена.';
      },
    },
  };
  for (const script of ['theme.js', 'guide.js', 'polka-ui.js', 'app.js']) window.eval(read(script));
  await settle();
  return { window, document: window.document, calls, $: (id) => window.document.getElementById(id) };
}

const settle = async () => {
  for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setImmediate(resolve));
};

function press(page, code, repeat = false) {
  page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { code, ctrlKey: true, repeat, cancelable: true }));
}

test('scale keys step through the list and a scale off the list leads to 100', async () => {
  const cases = [
    [120, 'Minus', 100], [120, 'Equal', 100], [100, 'Equal', 110], [110, 'NumpadSubtract', 100],
    [200, 'NumpadAdd', null], [100, 'Minus', null], [100, 'Digit0', null], [175, 'Numpad0', 100], [175, 'Equal', 200],
  ];
  for (const [scale, code, expected] of cases) {
    const page = await load(snapshot((s) => { s.settings.ui_scale = scale; }), { set_ui_scale: (args) => args.percent });
    press(page, code);
    press(page, code, true);
    await settle();
    const sent = page.calls.filter((call) => call.cmd === 'set_ui_scale').map((call) => call.args.percent);
    assert.deepEqual(sent, expected === null ? [] : [expected], `${scale} ${code}`);
    page.window.close();
  }
});

test('the settings sent force the printer, the turn and the start with Windows, drafts included', async () => {
  const page = await load(snapshot(), { save_settings: () => null });
  const font = page.document.querySelector('[data-profile="number_font"]');
  font.value = 'consolas';
  font.dispatchEvent(new page.window.Event('change'));
  page.document.querySelector('[data-save]').click();
  await settle();
  const { settings } = page.calls.find((call) => call.cmd === 'save_settings').args;
  assert.equal(settings.autostart, true);
  assert.equal(settings.profiles.ozon.number_font, 'consolas');
  assert.equal(settings.profiles.wb.number_font, 'arial');
  for (const kind of ['ozon', 'ozon_shelf', 'wb']) {
    assert.equal(settings.profiles[kind].rotate, true, kind);
    assert.equal(settings.profiles[kind].printer, 'P1', kind);
  }
  assert.equal(page.$('save-state').textContent, 'Настройки сохранены');
  page.window.close();
});

test('a draft is dropped when it equals the saved profile again', async () => {
  const page = await load(snapshot());
  const offset = page.document.querySelector('[data-profile="offset_x_mm"]');
  for (const [value, state] of [['1.5', 'Есть несохранённые настройки этикеток'], ['0', 'Настройки сохранены'], ['', 'Настройки сохранены']]) {
    offset.value = value;
    offset.dispatchEvent(new page.window.Event('input'));
    assert.equal(page.$('save-state').textContent, state, JSON.stringify(value));
  }
  page.window.close();
});

test('the size preset matches the written numbers only', async () => {
  for (const [width, height, preset] of [[58, 40, '58,40'], [58.5, 40, 'custom'], [30, 20, '30,20'], [40, 58, 'custom']]) {
    const page = await load(snapshot((s) => {
      s.settings.profiles.ozon.width_mm = width;
      s.settings.profiles.ozon.height_mm = height;
    }));
    assert.equal(page.$('label-preset').value, preset, `${width} × ${height}`);
    assert.equal(page.$('custom-size').hidden, preset !== 'custom');
    page.window.close();
  }
});

test('a saved value outside a select gains an option of its own', async () => {
  const page = await load(snapshot((s) => {
    s.settings.profiles.ozon.number_scale = 60;
    s.settings.ozon_assistant.voice_pause_ms = 700;
  }));
  const scale = page.document.querySelector('[data-profile="number_scale"]');
  assert.equal(scale.value, '60');
  assert.equal(scale.selectedOptions[0].textContent, '60');
  assert.equal(page.document.querySelector('[data-assistant="voice_pause_ms"]').value, '700');
  page.window.close();
});

test('the flow note shows for ВП or ПП, a hyphen and digits, in kind ozon only', async () => {
  const page = await load(snapshot());
  const cases = [['ВП-1', true], [' ПП-10 ', true], ['ВП-1a', false], ['ВП-', false], ['ВП1', false], ['ЯП-1', false], ['12-7', false]];
  for (const [value, shown] of cases) {
    page.$('label-value').value = value;
    page.$('label-value').dispatchEvent(new page.window.Event('input'));
    assert.equal(page.$('flow-note').hidden, !shown, JSON.stringify(value));
  }
  page.window.close();
});

test('shelf times and urgency', async () => {
  const page = await load(snapshot());
  const { timeText, isUrgent } = page.window.KavitelPolkaUI;
  const cases = [
    [{ remaining_seconds: 300, overdue: false }, 'Осталось 5 мин', true],
    [{ remaining_seconds: 301, overdue: false }, 'Осталось 6 мин', false],
    [{ remaining_seconds: 61, overdue: false }, 'Осталось 2 мин', true],
    [{ remaining_seconds: 1, overdue: false }, 'Осталось 1 мин', true],
    [{ remaining_seconds: 0, overdue: true }, 'Срок истёк', true],
    [{ remaining_seconds: null, overdue: false }, 'Срок не указан', false],
  ];
  for (const [item, text, urgent] of cases) {
    assert.equal(timeText(item), text, JSON.stringify(item));
    assert.equal(isUrgent(item), urgent, JSON.stringify(item));
  }
  page.window.close();
});

test('guide tabs step in tab order and wrap', async () => {
  const page = await load(snapshot());
  const { stepTab } = page.window.KavitelGuide;
  const cases = [
    ['help', 'ArrowRight', 'start'], ['start', 'ArrowLeft', 'help'], ['ozon', 'ArrowRight', 'wb'],
    ['extension', 'ArrowRight', 'polka'], ['wb', 'Home', 'start'], ['wb', 'End', 'help'], ['wb', 'Enter', null],
  ];
  for (const [from, key, to] of cases) assert.equal(stepTab(from, key), to, `${from} ${key}`);
  page.window.close();
});
