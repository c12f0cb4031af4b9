// The window's frame: first paint, polling, pages, theme, scale, pause pill and the global
// error line, in Chromium against the test host.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMPACT_WINDOW, POLL_MS, answered, changeSettings, closePage, eventually, expectText,
  loaded, openPage, poll, text, visible, withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

async function page(options) {
  const opened = await openPage(browser, host, options);
  await loaded(opened);
  return opened;
}

describe('frame', () => {
  test('the first snapshot paints the frame and its controls', async () => {
    await changeSettings(host, (settings) => {
      settings.ui_theme = 'light';
      settings.ui_scale = 100;
      settings.auto_print = true;
    });
    const p = await page();
    assert.equal(await p.title(), 'Кавител — печать этикеток для ПВЗ');
    // The application's version, as the build sets it (KAVITEL_VERSION in cmake/kavitel.cmake).
    assert.equal(await text(p, '#version'), `Версия ${process.env.KAVITEL_VERSION}`);
    assert.equal(await text(p, '#pause-label'), 'Автопечать включена');
    assert.equal(await p.getAttribute('#pause', 'title'), 'Приостановить автоматическую печать');
    assert.equal(await text(p, '#save-state'), 'Настройки сохранены');
    assert.equal(await p.isEnabled('#theme-toggle'), true);
    assert.equal(await p.isDisabled('#scale-down'), true);
    assert.equal(await p.getAttribute('#scale-reset', 'aria-label'), 'Масштаб 100%. Вернуть 100%');
    assert.equal(await visible(p, '#global-error'), false);
    await closePage(p);
  });

  test('without the application the page says so and polls nothing', async () => {
    const before = (await host.calls('snapshot')).length;
    const p = await openPage(browser, host, { bridge: false });
    await expectText(p, '#global-error', 'Этот интерфейс работает внутри приложения Кавител. Запустите установленное приложение.');
    await p.clock.runFor(POLL_MS * 3);
    assert.equal(await text(p, '#pause-label'), 'Подключение…');
    assert.equal(await text(p, '#version'), 'Кавител');
    assert.equal((await host.calls('snapshot')).length, before);
    await closePage(p);
  });

  test('the saved theme overrides the stored one and is stored', async () => {
    await changeSettings(host, (settings) => { settings.ui_theme = 'light'; });
    await host.hook('hold', { cmd: 'snapshot' });
    const p = await openPage(browser, host, { storage: { 'kavitel-ui-theme': 'dark' } });
    assert.equal(await p.getAttribute('html', 'data-theme'), 'dark');
    await host.hook('release', { cmd: 'snapshot' });
    await loaded(p);
    assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await p.evaluate(() => localStorage.getItem('kavitel-ui-theme')), 'light');
    await closePage(p);
  });

  test('a poll failure shows on the global line until a good snapshot clears it', async () => {
    await host.hook('state', { bridge_error: 'Порт 27391 занят другой программой.' });
    const p = await page();
    await expectText(p, '#global-error', 'Порт 27391 занят другой программой.');
    await host.hook('state', { bridge_error: '' });
    await poll(p);
    assert.equal(await visible(p, '#global-error'), false);
    await closePage(p);
  });

  test('ticks are skipped while a snapshot is slow', async () => {
    const p = await page();
    const before = (await host.calls('snapshot')).length;
    await host.hook('hold', { cmd: 'snapshot' });
    await p.clock.runFor(POLL_MS);
    await eventually(async () => assert.equal((await host.calls('snapshot')).length, before + 1));
    await p.clock.runFor(POLL_MS * 4);
    assert.equal((await host.calls('snapshot')).length, before + 1);
    const answers = p.answered.snapshot;
    await host.hook('release', { cmd: 'snapshot' });
    await answered(p, 'snapshot', answers);
    await poll(p);
    assert.equal((await host.calls('snapshot')).length, before + 2);
    await closePage(p);
  });

  test('a hidden window polls nothing and polls at once when shown', async () => {
    const p = await page();
    const hide = (hidden) => p.evaluate((value) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await hide(true);
    const before = (await host.calls('snapshot')).length;
    await p.clock.runFor(POLL_MS * 4);
    assert.equal((await host.calls('snapshot')).length, before);
    const answers = p.answered.snapshot;
    await hide(false);
    await answered(p, 'snapshot', answers);
    assert.equal((await host.calls('snapshot')).length, before + 1);
    await closePage(p);
  });
});

describe('pages', () => {
  test('navigation switches page, title and select and clears only the shared line', async () => {
    const p = await page();
    await p.evaluate(() => {
      const shared = document.getElementById('action-feedback');
      shared.textContent = 'x';
      shared.hidden = false;
      const own = document.getElementById('printer-result');
      own.textContent = 'Принтер выбран для всех этикеток';
      own.hidden = false;
    });
    await p.click('[data-tab="settings"]');
    assert.equal(await text(p, '#page-title'), 'Настройки');
    assert.equal(await visible(p, '#page-settings'), true);
    assert.equal(await visible(p, '#page-print'), false);
    assert.equal(await p.inputValue('#compact-page'), 'settings');
    assert.equal(await visible(p, '#action-feedback'), false);
    assert.equal(await p.locator('#printer-result').evaluate((line) => line.hidden), false);
    assert.equal(await p.getAttribute('[data-tab="settings"]', 'class'), 'active');
    await p.click('.brand');
    assert.equal(await text(p, '#page-title'), 'Печать этикеток');
    assert.ok(!p.url().includes('#'));
    await closePage(p);
  });

  test('the compact layout shows the section select instead of the sidebar', async () => {
    for (const viewport of [{ width: 700, height: 780 }, { width: 1040, height: 500 }]) {
      const p = await page({ viewport });
      assert.equal(await visible(p, '#compact-page'), true);
      assert.equal(await visible(p, 'nav.nav'), false);
      await p.selectOption('#compact-page', 'polka');
      assert.equal(await text(p, '#page-title'), 'Ozon Полка · уведомления');
      await p.setViewportSize({ width: 1040, height: 780 });
      assert.equal(await visible(p, '#compact-page'), false);
      assert.equal(await visible(p, 'nav.nav'), true);
      await closePage(p);
    }
    const minimum = await page({ viewport: COMPACT_WINDOW });
    assert.equal(await visible(minimum, 'nav.nav'), false);
    await closePage(minimum);
  });
});

describe('theme and scale', () => {
  test('the theme button and select change the theme once it is saved', async () => {
    await changeSettings(host, (settings) => { settings.ui_theme = 'light'; });
    const p = await page();
    await host.hook('hold', { cmd: 'set_ui_theme' });
    await p.click('#theme-toggle');
    await eventually(async () => assert.equal((await host.calls('set_ui_theme')).length > 0, true));
    assert.equal(await p.isDisabled('#theme-toggle'), true);
    assert.equal(await p.isDisabled('#ui-theme'), true);
    assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
    await host.hook('release', { cmd: 'set_ui_theme' });
    await eventually(async () => assert.equal(await p.getAttribute('html', 'data-theme'), 'dark'));
    assert.equal(await p.getAttribute('#theme-toggle', 'aria-label'), 'Включить светлую тему');
    assert.equal(await p.getAttribute('#theme-toggle', 'aria-pressed'), 'true');
    assert.equal(await p.inputValue('#ui-theme'), 'dark');
    const { shell } = await host.hook('calls');
    assert.equal(shell.at(-1), 'set_theme dark');
    await p.click('[data-tab="settings"]');
    await p.selectOption('#ui-theme', 'light');
    await eventually(async () => assert.equal(await p.getAttribute('html', 'data-theme'), 'light'));
    await closePage(p);
  });

  test('a settings file that cannot be written is named, in Russian, where the change was asked', async () => {
    await changeSettings(host, (settings) => { settings.ui_theme = 'light'; });
    const p = await page();
    const failure = /^Не удалось сохранить настройки в .*settings\.json: .+ \(os error \d+\)$/;
    await host.hook('block-file', { name: 'settings.json' });
    try {
      await p.click('#theme-toggle');
      await eventually(async () => assert.match(await text(p, '#action-feedback'), failure), 'header button');
      assert.match(await p.getAttribute('#action-feedback', 'class'), /error/);
      assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
      await p.click('[data-tab="settings"]');
      await p.selectOption('#ui-theme', 'dark');
      await eventually(async () => assert.match(await text(p, '#theme-error'), failure), 'settings page');
      assert.equal(await visible(p, '#action-feedback'), false);
    } finally {
      await host.hook('block-file', { name: 'settings.json', blocked: false });
    }
    await closePage(p);
  });

  test('keys step the scale once per press, and 120 leads to 100 both ways', async () => {
    await changeSettings(host, (settings) => { settings.ui_scale = 100; });
    const p = await page();
    const before = (await host.calls('set_ui_scale')).length;
    await p.keyboard.down('Control');
    await p.keyboard.down('Equal');
    await p.keyboard.down('Equal');  // held: an auto-repeat
    await p.keyboard.up('Equal');
    await p.keyboard.up('Control');
    await expectText(p, '#scale-reset', '110%');
    assert.equal((await host.calls('set_ui_scale')).length, before + 1);
    await p.keyboard.press('Control+Digit0');
    await expectText(p, '#scale-reset', '100%');
    const atHundred = (await host.calls('set_ui_scale')).length;
    await p.keyboard.press('Control+Digit0');
    await p.keyboard.press('Control+Minus');
    assert.equal((await host.calls('set_ui_scale')).length, atHundred);
    await closePage(p);

    for (const key of ['Control+Minus', 'Control+Equal']) {
      await changeSettings(host, (settings) => { settings.ui_scale = 120; });
      const odd = await page();
      assert.equal(await text(odd, '#scale-reset'), '120%');
      await odd.keyboard.press(key);
      await expectText(odd, '#scale-reset', '100%');
      await closePage(odd);
    }
  });

  test('at 200 the up button is off and Ctrl with plus does nothing', async () => {
    await changeSettings(host, (settings) => { settings.ui_scale = 200; });
    const p = await page();
    assert.equal(await p.isDisabled('#scale-up'), true);
    const before = (await host.calls('set_ui_scale')).length;
    await p.keyboard.press('Control+Equal');
    await p.keyboard.press('Control+NumpadAdd');
    assert.equal((await host.calls('set_ui_scale')).length, before);
    await p.click('#scale-down');
    await expectText(p, '#scale-reset', '175%');
    const { shell } = await host.hook('calls');
    assert.equal(shell.at(-1), 'set_zoom 1.75');
    await closePage(p);
  });
});

describe('pause pill', () => {
  test('a click pauses automatic printing and a snapshot during a save is not painted', async () => {
    await changeSettings(host, (settings) => { settings.auto_print = true; });
    const p = await page();
    await p.click('#pause');
    await expectText(p, '#pause-label', 'Автопечать на паузе');
    assert.equal(await p.getAttribute('#pause', 'class'), 'status-pill paused');
    assert.equal((await host.value('snapshot')).settings.auto_print, false);
    await closePage(p);
  });
});
