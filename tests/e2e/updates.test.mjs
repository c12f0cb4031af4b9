// The update card of the settings page and the update overlay, in Chromium against the test
// host, which answers the update commands from the update view each test puts in place.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answered, closePage, eventually, expectText, loaded, openPage, poll, text, visible,
  withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

const IDLE = {
  automatic: true, state: 'idle', version: '', notes: '', progress: 0,
  message: 'Проверка при запуске и каждый час',
};
const READY = {
  automatic: false, state: 'ready', version: '0.7.0', notes: 'Исправления печати', progress: 100,
  message: 'Обновление готово. Установим после завершения печати.',
};
const PRINTING = 'Дождитесь завершения печати. Обновление уже загружено.';

async function setView(view) {
  const done = await host.hook('updates', { view });
  assert.ok(done.ok, done.error);
}

beforeEach(async () => {
  await setView(IDLE);
  await host.hook('updates', { refuse: {} });
});

// The settings page with the update card, opened before any view covers the window.
async function settingsPage() {
  const page = await openPage(browser, host);
  await loaded(page);
  await page.click('[data-tab="settings"]');
  return page;
}

async function shown(page) {
  const ids = ['install-update', 'update-overlay', 'update-progress', 'update-now', 'update-later'];
  const out = {};
  for (const id of ids) out[id] = await visible(page, '#' + id);
  return out;
}

describe('update card and overlay', () => {
  test('follow each state of the view', async () => {
    const p = await settingsPage();
    const cases = [
      [IDLE, { 'install-update': false, 'update-overlay': false }],
      [{ ...IDLE, state: 'checking', message: 'Проверяем обновления…' },
        { 'install-update': false, 'update-overlay': false }],
      [{ ...READY, automatic: true, state: 'downloading', progress: 40, message: 'Загружаем и проверяем новую версию…' },
        { 'install-update': false, 'update-overlay': true, 'update-progress': true, 'update-now': false, 'update-later': false }],
      [READY, { 'install-update': true, 'update-overlay': true, 'update-progress': false, 'update-now': true, 'update-later': true }],
      [{ ...READY, automatic: true }, { 'install-update': true, 'update-overlay': false }],
      [{ ...READY, state: 'installing', message: 'Устанавливаем обновление. Кавител откроется автоматически…' },
        { 'install-update': false, 'update-overlay': true, 'update-progress': true, 'update-now': false, 'update-later': false }],
      [{ ...READY, automatic: true, state: 'error', message: 'Файл обновления превышает допустимый размер.' },
        { 'install-update': false, 'update-overlay': false }],
      [{ ...IDLE, state: 'current', message: 'Установлена последняя версия' },
        { 'install-update': false, 'update-overlay': false }],
    ];
    for (const [view, expected] of cases) {
      await setView(view);
      await poll(p);
      const what = view.state + (view.automatic ? ', automatic' : '');
      const seen = await shown(p);
      for (const [id, isShown] of Object.entries(expected)) assert.equal(seen[id], isShown, what + ': #' + id);
      assert.equal(await text(p, '#update-status'), view.message, what);
      assert.equal(await p.isChecked('#auto-updates'), view.automatic, what);
      if (!expected['update-overlay']) continue;
      assert.equal(await text(p, '#update-title'), 'Кавител 0.7.0', what);
      assert.equal(await text(p, '#update-message'), view.message, what);
      assert.equal(await text(p, '#update-notes'), 'Исправления печати', what);
      assert.equal(await p.locator('#update-progress').evaluate((bar) => bar.value), view.progress, what);
      // The notes start below the message line, with or without the progress bar between them.
      const message = await p.locator('#update-message').boundingBox();
      const notes = await p.locator('#update-notes').boundingBox();
      assert.ok(notes.y >= message.y + message.height, what + ': the notes overlap the message');
    }
    await closePage(p);
  });

  test('"Позже" closes the offer of that version only', async () => {
    const p = await settingsPage();
    await setView(READY);
    await poll(p);
    assert.equal(await visible(p, '#update-overlay'), true);
    await p.click('#update-later');
    assert.equal(await visible(p, '#update-overlay'), false);
    await poll(p);
    assert.equal(await visible(p, '#update-overlay'), false);
    assert.equal(await visible(p, '#install-update'), true);

    await setView({ ...READY, version: '0.7.1' });
    await poll(p);
    assert.equal(await visible(p, '#update-overlay'), true);
    assert.equal(await text(p, '#update-title'), 'Кавител 0.7.1');
    await closePage(p);
  });

  test('two quick clicks send one check, whose view is painted and said on the feedback line', async () => {
    const p = await settingsPage();
    const before = (await host.calls('check_updates')).length;
    const answers = p.answered.check_updates || 0;
    await setView({ ...IDLE, state: 'current', message: 'Установлена последняя версия' });
    await host.hook('hold', { cmd: 'check_updates' });
    await p.locator('#check-updates').evaluate((button) => { button.click(); button.click(); });
    assert.equal(await p.locator('#check-updates').isDisabled(), true);
    await host.hook('release', { cmd: 'check_updates' });
    await answered(p, 'check_updates', answers);
    await expectText(p, '#update-feedback', 'Установлена последняя версия');
    assert.equal(await text(p, '#update-status'), 'Установлена последняя версия');
    assert.equal(await p.locator('#update-feedback').getAttribute('class'), 'action-feedback');
    assert.equal(await p.locator('#check-updates').isDisabled(), false);
    assert.equal((await host.calls('check_updates')).length, before + 1);
    await closePage(p);
  });

  test('a check that fails is said in error style', async () => {
    const p = await settingsPage();
    await host.hook('updates', { refuse: { check_updates: 'Не удалось проверить обновления. Повторим через час.' } });
    await p.click('#check-updates');
    await expectText(p, '#update-feedback', 'Не удалось проверить обновления. Повторим через час.');
    assert.match(await p.locator('#update-feedback').getAttribute('class'), /\berror\b/);
    await closePage(p);
  });

  test('an install refusal shows on the feedback line and in the overlay until the next snapshot', async () => {
    const p = await settingsPage();
    await setView(READY);
    await poll(p);
    await host.hook('updates', { refuse: { install_update: PRINTING } });
    const before = (await host.calls('install_update')).length;
    await p.click('#update-now');
    await expectText(p, '#update-message', PRINTING);
    assert.equal(await text(p, '#update-feedback'), PRINTING);
    assert.match(await p.locator('#update-feedback').getAttribute('class'), /\berror\b/);
    assert.equal((await host.calls('install_update')).length, before + 1);
    await poll(p);
    assert.equal(await text(p, '#update-message'), READY.message);
    assert.equal(await text(p, '#update-feedback'), PRINTING);
    await closePage(p);
  });

  test('the switch sends its position; a refused change returns with the next snapshot', async () => {
    const p = await settingsPage();
    await p.click('#auto-updates');
    await eventually(async () => assert.deepEqual((await host.calls('set_auto_updates')).at(-1), { enabled: false }));
    await poll(p);
    assert.equal(await p.isChecked('#auto-updates'), false);

    await host.hook('updates', { refuse: { set_auto_updates: 'Не удалось сохранить настройку.' } });
    await p.click('#auto-updates');
    await expectText(p, '#update-feedback', 'Не удалось сохранить настройку.');
    await poll(p);
    assert.equal(await p.isChecked('#auto-updates'), false);
    await closePage(p);
  });
});
