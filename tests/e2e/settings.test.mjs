// The settings page and the print page's connection card, in Chromium against the test host.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answered, changeSettings, closePage, eventually, expectText, loaded, openPage, poll, text,
  visible, withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

beforeEach(async () => {
  await changeSettings(host, (settings) => {
    settings.ui_theme = 'light';
    settings.ui_scale = 100;
    settings.wb_configured = false;
    settings.wb_enabled = false;
    settings.wb_db = '';
    settings.wb_source = 'window';
  });
  await host.hook('state', { clients: [], wb_status: 'Окно WB найдено' });
});

async function page(options) {
  const opened = await openPage(browser, host, options);
  await loaded(opened);
  return opened;
}

describe('settings page', () => {
  test('the scale select changes the scale; choosing the current one calls nothing', async () => {
    const p = await page();
    await p.click('[data-tab="settings"]');
    const before = (await host.calls('set_ui_scale')).length;
    await p.selectOption('#ui-scale', '100');
    await p.selectOption('#ui-scale', '150');
    await expectText(p, '#scale-reset', '150%');
    assert.equal((await host.calls('set_ui_scale')).length, before + 1);
    assert.equal((await host.value('snapshot')).settings.ui_scale, 150);
    await closePage(p);
  });

  test('the theme select and the header button always show the same theme', async () => {
    const p = await page();
    await p.click('[data-tab="settings"]');
    await p.selectOption('#ui-theme', 'dark');
    await eventually(async () => assert.equal(await p.getAttribute('#theme-toggle', 'aria-pressed'), 'true'));
    await p.click('#theme-toggle');
    await eventually(async () => assert.equal(await p.inputValue('#ui-theme'), 'light'));
    assert.equal(await visible(p, '#theme-error'), false);
    await closePage(p);
  });

  test('the exit button ends the application', async () => {
    const p = await page();
    await p.click('[data-tab="settings"]');
    await p.click('#exit');
    await eventually(async () => assert.ok((await host.hook('calls')).shell.includes('request_exit 0')));
    await closePage(p);
  });
});

describe('connection card', () => {
  test('choosing the database mode shows its block and keeps the choice across snapshots', async () => {
    const p = await page();
    assert.equal(await text(p, '#save-wb'), 'Подключить WB');
    assert.equal(await visible(p, '#probe-wb'), true);
    await p.selectOption('#wb-source', 'database');
    assert.equal(await visible(p, '#wb-database-fields'), true);
    assert.equal(await visible(p, '#probe-wb'), false);
    assert.equal(await text(p, '#save-wb'), 'Подключить базу');
    await poll(p);
    assert.equal(await p.inputValue('#wb-source'), 'database');
    assert.equal(await text(p, '#save-wb'), 'Подключить базу');

    const before = (await host.hook('calls')).invokes.length;
    await p.click('#save-wb');
    await expectText(p, '#wb-error', 'Сначала выберите базу WB: нажмите «Найти на компьютере» или «Выбрать файл».');
    const invokes = (await host.hook('calls')).invokes.slice(before);
    assert.deepEqual(invokes.filter((call) => call.cmd !== 'snapshot'), []);
    await p.fill('#wb-path', 'C:\\WB\\base.db');
    assert.equal(await visible(p, '#wb-error'), false);
    await closePage(p);
  });

  test('connecting and disconnecting keep the path; the state word follows', async () => {
    const p = await page();
    await p.click('#save-wb');
    await expectText(p, '#wb-summary', 'Автопечать включена');
    assert.equal(await text(p, '#save-wb'), 'Отключить WB');
    await expectText(p, '#wb-status', (await host.value('snapshot')).wb_status);
    await changeSettings(host, (settings) => { settings.wb_db = 'C:\\WB\\base.db'; });
    await poll(p);
    await p.click('#save-wb');
    await expectText(p, '#wb-summary', 'Подключён · автопечать выключена');
    assert.equal(await visible(p, '#wb-status'), false);
    const settings = (await host.value('snapshot')).settings;
    assert.equal(settings.wb_db, 'C:\\WB\\base.db');
    assert.equal(settings.wb_configured, true);
    assert.equal(await p.inputValue('#wb-path'), 'C:\\WB\\base.db');
    await closePage(p);
  });

  test('a snapshot taken while the connection is saved is not painted; the next one is', async () => {
    const p = await page();
    await host.hook('hold', { cmd: 'save_settings' });
    await p.click('#save-wb');
    await eventually(async () => assert.equal((await host.calls('save_settings')).length > 0, true));
    assert.equal(await text(p, '#wb-status'), 'Сохраняем подключение…');
    assert.equal(await visible(p, '#wb-status'), true);
    assert.equal(await p.isDisabled('#wb-source'), true);
    await host.hook('state', { wb_status: 'Новый статус' });
    const answers = p.answered.snapshot;
    await p.clock.runFor(1500);
    await answered(p, 'snapshot', answers);
    assert.equal(await text(p, '#wb-status'), 'Сохраняем подключение…');
    await host.hook('release', { cmd: 'save_settings' });
    await expectText(p, '#wb-summary', 'Автопечать включена');
    await expectText(p, '#wb-status', (await host.value('snapshot')).wb_status);
    assert.equal(await p.isDisabled('#wb-source'), false);
    await closePage(p);
  });

  test('a connection error goes as soon as the path changes, however it changes', async () => {
    const p = await page();
    await p.selectOption('#wb-source', 'database');
    await p.click('#save-wb');
    await expectText(p, '#wb-error', 'Сначала выберите базу WB: нажмите «Найти на компьютере» или «Выбрать файл».');
    await host.hook('dialog', { answers: ['/srv/wb/Данные WB.db'] });
    await p.click('#pick-wb');
    await eventually(async () => assert.equal(await p.inputValue('#wb-path'), '/srv/wb/Данные WB.db'));
    assert.equal(await visible(p, '#wb-error'), false);
    await p.fill('#wb-path', '');
    await p.click('#save-wb');
    await eventually(async () => assert.equal(await visible(p, '#wb-error'), true));
    await host.hook('dialog', { answers: [null] });
    const dialogs = p.answered.pick_wb || 0;
    await p.click('#pick-wb');
    await answered(p, 'pick_wb', dialogs);
    assert.equal(await visible(p, '#wb-error'), true, 'a cancelled dialog changes nothing');
    await closePage(p);
  });

  test('the probe reads the window; bases are searched and picked', async () => {
    const p = await page();
    await p.click('#probe-wb');
    await expectText(p, '#wb-probe-result', 'Откройте приложение WB на этом компьютере');
    assert.doesNotMatch(await p.getAttribute('#wb-probe-result', 'class'), /error/);
    await p.selectOption('#wb-source', 'database');
    await p.click('#discover-wb');
    await expectText(p, '#action-feedback', 'Совместимая база не найдена. Откройте приложение WB или выберите файл вручную.');
    await host.hook('dialog', { answers: ['/srv/wb/Данные WB.db'] });
    await p.click('#pick-wb');
    await eventually(async () => assert.equal(await p.inputValue('#wb-path'), '/srv/wb/Данные WB.db'));
    await closePage(p);
  });

  test('paired extensions are listed as text, rebuilt only when they change, and unpaired', async () => {
    await host.hook('state', { clients: [{ id: 'a'.repeat(32), name: '<b>Chrome</b> на кассе' }] });
    const p = await page();
    assert.equal(await text(p, '#ozon-summary'), 'Расширение подключено');
    assert.equal(await text(p, '#clients li span'), '<b>Chrome</b> на кассе · подключено');
    assert.equal(await p.locator('#clients b').count(), 0);
    await p.locator('#clients li').evaluate((row) => { row.dataset.kept = 'yes'; });
    await poll(p);
    assert.equal(await p.locator('#clients li[data-kept]').count(), 1);
    await host.hook('state', { clients: [{ id: 'a'.repeat(32), name: '<b>Chrome</b> на кассе' }, { id: 'b'.repeat(32), name: 'Edge' }] });
    await poll(p);
    assert.equal(await p.locator('#clients li').count(), 2);
    assert.equal(await p.locator('#clients li[data-kept]').count(), 0);
    await p.locator('#clients li', { hasText: 'Edge' }).locator('button').click();
    await eventually(async () => assert.equal(await p.locator('#clients li').count(), 1));
    assert.deepEqual((await host.calls('unpair')).at(-1), { id: 'b'.repeat(32) });
    await closePage(p);
  });

  test('the extension button opens the guide\'s extension topic', async () => {
    const p = await page();
    await p.click('#connect-ozon-card [data-guide="extension"]');
    assert.equal(await text(p, '#page-title'), 'Инструкция');
    assert.equal(await visible(p, '#guide-panel-extension'), true);
    await closePage(p);
  });
});
