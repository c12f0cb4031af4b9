// The assistant, guide and shelf pages, in Chromium against the test host.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  answered, changeSettings, closePage, eventually, expectText, loaded, openPage, poll, text,
  visible, withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

beforeEach(async () => {
  await changeSettings(host, (settings) => {
    settings.ozon_assistant = { auto_tare: true, announce_count: true, scanner_focus: true, voice_pause_ms: 250 };
  });
});

async function page(name, options) {
  const opened = await openPage(browser, host, options);
  await loaded(opened);
  await opened.click(`[data-tab="${name}"]`);
  return opened;
}

const assistant = (field) => `[data-assistant="${field}"]`;

describe('assistant page', () => {
  test('one switch sends all four fields and a snapshot during the save flips nothing', async () => {
    const p = await page('assistant');
    await host.hook('hold', { cmd: 'save_ozon_assistant' });
    await p.click(`label:has(${assistant('auto_tare')})`);
    await eventually(async () => assert.equal((await host.calls('save_ozon_assistant')).length > 0, true));
    assert.equal(await p.isDisabled(assistant('announce_count')), true);
    const answers = p.answered.snapshot;
    await p.clock.runFor(1500);
    await answered(p, 'snapshot', answers);
    assert.equal(await p.isChecked(assistant('auto_tare')), false);
    await host.hook('release', { cmd: 'save_ozon_assistant' });
    await expectText(p, '#assistant-result', 'Настройки сохранены');
    assert.deepEqual((await host.calls('save_ozon_assistant')).at(-1),
      { config: { auto_tare: false, announce_count: true, scanner_focus: true, voice_pause_ms: 250 } });
    await poll(p);
    assert.equal(await p.isChecked(assistant('auto_tare')), false);
    await closePage(p);
  });

  test('a saved pause that is none of the options is shown and kept by other saves', async () => {
    await changeSettings(host, (settings) => { settings.ozon_assistant.voice_pause_ms = 700; });
    const p = await page('assistant');
    assert.equal(await p.inputValue(assistant('voice_pause_ms')), '700');
    await p.click(`label:has(${assistant('scanner_focus')})`);
    await expectText(p, '#assistant-result', 'Настройки сохранены');
    assert.equal((await host.value('snapshot')).settings.ozon_assistant.voice_pause_ms, 700);
    await closePage(p);
  });

  test('a refused save springs back to the saved value', async () => {
    const p = await page('assistant');
    await p.locator(assistant('voice_pause_ms')).evaluate((select) => select.add(new Option('5 секунд', '5000')));
    await p.selectOption(assistant('voice_pause_ms'), '5000');
    await expectText(p, '#assistant-result', 'Пауза озвучивания: от 100 до 1500 мс.');
    assert.match(await p.getAttribute('#assistant-result', 'class'), /error/);
    assert.equal(await p.inputValue(assistant('voice_pause_ms')), '250');
    await closePage(p);
  });

  test('the Ozon voice button opens the pickup-point application', async () => {
    const p = await page('assistant');
    await p.click('#page-assistant [data-external="ozon"] >> nth=0');
    await eventually(async () => assert.match((await host.hook('calls')).launcher.at(-1), /^link /));
    await closePage(p);
  });
});

describe('guide page', () => {
  test('tabs step with the arrows, Home and End, and the focus follows', async () => {
    const p = await page('guide');
    assert.equal(await visible(p, '#guide-panel-start'), true);
    await p.click('#guide-tab-help');
    await p.keyboard.press('ArrowRight');
    assert.equal(await p.getAttribute('#guide-tab-start', 'aria-selected'), 'true');
    assert.equal(await p.evaluate(() => document.activeElement.id), 'guide-tab-start');
    await p.keyboard.press('End');
    assert.equal(await visible(p, '#guide-panel-help'), true);
    await p.keyboard.press('Home');
    assert.equal(await visible(p, '#guide-panel-start'), true);
    await p.keyboard.press('ArrowLeft');
    assert.equal(await p.evaluate(() => document.activeElement.id), 'guide-tab-help');
    await p.evaluate(() => window.KavitelGuide.show('nope'));
    assert.equal(await visible(p, '#guide-panel-help'), true);
    await closePage(p);
  });

  test('a picture opens enlarged and closes with the button or Escape', async () => {
    const p = await page('guide');
    await p.click('#guide-panel-start .guide-zoom');
    assert.equal(await visible(p, '#guide-lightbox'), true);
    assert.equal(await p.getAttribute('#guide-lightbox-image', 'src'), 'guide/print.svg');
    assert.equal(await p.getAttribute('#guide-lightbox-image', 'alt'), 'Принтер, формат и ручная печать');
    await p.click('#close-guide-image');
    assert.equal(await visible(p, '#guide-lightbox'), false);
    await p.click('#guide-panel-start .guide-zoom');
    await p.keyboard.press('Escape');
    assert.equal(await visible(p, '#guide-lightbox'), false);
    await closePage(p);
  });

  // Side by side, texts need a gap: another system's sans-serif face may be wider than this one.
  test('no two texts of a guide picture overlap or touch', async () => {
    const context = await browser.newContext({ locale: 'ru-RU' });
    const p = await context.newPage();
    for (const name of ['browser', 'ozon', 'print', 'wb']) {
      await p.goto(host.base + `guide/${name}.svg`);
      const overlapping = await p.evaluate(() => {
        const boxes = Array.from(document.querySelectorAll('text'), (text) => [text.textContent, text.getBBox()]);
        const found = [];
        boxes.forEach(([first, a], i) => boxes.slice(i + 1).forEach(([second, b]) => {
          const gap = 12;
          const apart = a.x + a.width + gap <= b.x || b.x + b.width + gap <= a.x || a.y + a.height <= b.y ||
            b.y + b.height <= a.y;
          if (!apart) found.push(first + ' / ' + second);
        }));
        return found;
      });
      assert.deepEqual(overlapping, [], name);
    }
    await context.close();
  });

  test('jumps choose the marketplace and page', async () => {
    const p = await page('guide');
    await p.click('#guide-tab-wb');
    await p.click('#guide-panel-wb [data-page="connect"]');
    assert.equal(await text(p, '#page-title'), 'Печать этикеток');
    assert.equal(await p.getAttribute('[data-market="wb"]', 'aria-pressed'), 'true');
    await eventually(async () => assert.ok(Math.abs(await p.locator('#work-connection').evaluate((card) => card.getBoundingClientRect().top)) < 2));
    await p.click('[data-market="ozon"]');
    await p.click('[data-tab="guide"]');
    await p.click('#guide-tab-ozon');
    await p.click('#guide-panel-ozon [data-page="assistant"]');
    assert.equal(await text(p, '#page-title'), 'Ассистент Ozon');
    assert.equal(await p.getAttribute('[data-market="ozon"]', 'aria-pressed'), 'true');
    await closePage(p);
  });

  test('the installer picks the installed browser, copies its address, prepares, saves and opens the extension', async () => {
    const p = await page('guide');
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.click('#guide-tab-extension');
    await eventually(async () => assert.equal(await p.inputValue('#extension-browser'), 'edge'));
    assert.equal(await text(p, '#extension-page-url'), 'edge://extensions/');
    // The page prepares the extension as it opens; the folder is the one the program wrote.
    await expectText(p, '#extension-result', 'Расширение 0.6.3 готово к установке.');
    assert.equal(await visible(p, '#extension-ready'), true);
    await p.selectOption('#extension-browser', 'yandex');
    assert.equal(await text(p, '#extension-page-url'), 'browser://extensions/');
    await p.click('#copy-extension-url');
    await expectText(p, '#copy-extension-url', 'Скопировано');
    assert.equal(await p.evaluate(() => navigator.clipboard.readText()), 'browser://extensions/');
    const folder = await p.inputValue('#extension-folder');
    assert.match(folder, /\/Ozon extension$/);
    assert.ok(fs.existsSync(path.join(folder, 'manifest.json')));
    await p.click('#prepare-extension');
    await expectText(p, '#extension-result', 'Расширение 0.6.3 готово. Скопируйте путь и откройте страницу расширений.');

    // A cancelled dialog writes nothing; a chosen path gets the archive.
    const saved = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavitel-ui-')), 'Расширение.zip');
    await host.hook('dialog', { answers: [null, saved] });
    await p.click('#download-extension');
    await eventually(async () => assert.equal((await host.calls('save_extension')).length, 1));
    await p.click('#download-extension');
    await expectText(p, '#extension-result', 'Архив сохранён. Распакуйте его в постоянную папку и загрузите расширение в браузер.');
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString('latin1'), 'PK\x03\x04');
    fs.rmSync(path.dirname(saved), { recursive: true });

    await p.click('#open-extension-folder');
    await eventually(async () =>
      assert.deepEqual((await host.hook('calls')).launcher.at(-1), 'folder  ' + folder));
    await closePage(p);
  });

  test('the footer help button opens the help topic and the channels open their links', async () => {
    const p = await page('print');
    await p.click('.footer [data-guide="help"]');
    assert.equal(await visible(p, '#guide-panel-help'), true);
    await p.click('#guide-panel-help [data-external="max_channel"]');
    await eventually(async () => assert.equal((await host.calls('open_help_link')).at(-1).target, 'max_channel'));
    await closePage(p);
  });
});

describe('shelf page', () => {
  const items = (count) => Array.from({ length: count }, (_, i) => ({
    id: 'p' + i, name: 'Товар ' + i, shelf: 'П-' + i, remaining: 600 + i * 60,
  }));

  test('times, urgency and markup in names (boundaries: units)', async () => {
    await host.hook('polka', {
      pvz: 'ПВЗ Ленина', last_checked: 0, items: [
        { id: 'a', name: '<img src=x>Чайник', shelf: 'П-1', remaining: 280 },
        { id: 'b', name: 'Лампа', shelf: 'П-2', remaining: 1000 },
        { id: 'c', name: 'Кабель', shelf: 'П-3', remaining: -10 },
        { id: 'd', name: 'Коробка', shelf: 'П-4', remaining: null },
      ],
    });
    const p = await page('polka');
    await expectText(p, '#polka-count', '4');
    const rows = await p.locator('#polka-products li').evaluateAll((list) => list.map((row) => [
      row.querySelector('strong').textContent, row.querySelector('.polka-time').textContent,
      row.querySelector('.polka-time').classList.contains('urgent')]));
    assert.deepEqual(rows, [
      ['Кабель', 'Срок истёк', true],
      ['<img src=x>Чайник', 'Осталось 5 мин', true],
      ['Лампа', 'Осталось 17 мин', false],
      ['Коробка', 'Срок не указан', false],
    ]);
    assert.equal(await p.locator('#polka-products img').count(), 0);
    assert.equal(await text(p, '#polka-checked'), 'Ожидаем первую проверку');
    assert.equal(await visible(p, '#polka-empty'), false);
    await closePage(p);
  });

  test('with 150 goods the count shows 150 and the list the 100 soonest', async () => {
    await host.hook('polka', { pvz: 'ПВЗ', last_checked: 1772442300, items: items(150) });
    const p = await page('polka');
    await expectText(p, '#polka-count', '150');
    assert.equal(await p.locator('#polka-products li').count(), 100);
    assert.equal(await text(p, '#polka-products li:last-child strong'), 'Товар 99');
    assert.equal(await text(p, '#polka-checked'), 'Проверено 12:05');
    await host.hook('polka', { pvz: 'ПВЗ', last_checked: 0, items: [] });
    await poll(p);
    assert.equal(await p.locator('#polka-products li').count(), 0);
    assert.equal(await visible(p, '#polka-empty'), true);
    await closePage(p);
  });

  test('a change saves all six settings with the controls off until the answer', async () => {
    const p = await page('polka');
    await host.hook('hold', { cmd: 'save_polka' });
    await p.selectOption('#polka-poll', '120');
    await eventually(async () => assert.equal((await host.calls('save_polka')).length > 0, true));
    assert.equal(await p.isDisabled('#polka-browser'), true);
    await host.hook('release', { cmd: 'save_polka' });
    await expectText(p, '#polka-feedback', 'Настройки сохранены');
    assert.equal(await p.isDisabled('#polka-browser'), false);
    const { config } = (await host.calls('save_polka')).at(-1);
    assert.deepEqual(Object.keys(config), ['enabled', 'voice', 'poll_seconds', 'browser', 'launch_browser', 'voice_source']);
    assert.equal(config.poll_seconds, 120);
    await closePage(p);
  });

  test('both voice tests can wait at once; each button comes back with its own answer', async () => {
    const p = await page('polka');
    await host.hook('hold', { cmd: 'test_polka_voice' });
    await p.click('#test-polka-voice');
    await expectText(p, '#polka-feedback', 'Слушайте напоминание…');
    await p.click('#test-polka-urgent');
    assert.equal(await p.isDisabled('#test-polka-voice'), true);
    await eventually(async () => assert.equal(await p.isEnabled('#test-polka-urgent'), true));
    await host.hook('release', { cmd: 'test_polka_voice' });
    await eventually(async () => assert.equal(await p.isEnabled('#test-polka-voice'), true));
    assert.equal((await host.calls('test_polka_voice')).length >= 2, true);
    await closePage(p);
  });

  test('the shelf page opens in the saved browser; a missing one is named', async () => {
    const p = await page('polka');
    await p.click('#open-polka');
    await expectText(p, '#polka-feedback', 'Выбранный браузер не установлен.');
    assert.equal((await host.hook('calls')).launcher.some((call) => call.startsWith('start ')), false);
    await p.selectOption('#polka-browser', 'edge');
    await expectText(p, '#polka-feedback', 'Настройки сохранены');
    await p.click('#open-polka');
    await eventually(async () => assert.equal((await host.hook('calls')).launcher.at(-1),
      'start /opt/edge/msedge https://turbo-pvz.ozon.ru/outbound/selection?ozon_polka_watch=1'));
    assert.equal(await text(p, '#polka-feedback'), 'Настройки сохранены');
    await closePage(p);
  });
});
