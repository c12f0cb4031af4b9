// The print page: marketplace and kind tabs, the label editor and its drafts, printers, the
// picture, the preview and the manual print, in Chromium against the test host.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PREVIEW_MS, answered, changeSettings, closePage, eventually, expectText, loaded, openPage,
  poll, text, visible, withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

// Every test starts from the default settings with the first printer chosen and nothing paired.
beforeEach(async () => {
  const defaults = await host.value('default_print_profile');
  await changeSettings(host, (settings) => {
    settings.printer = 'Xprinter XP-365B';
    for (const kind of ['ozon', 'ozon_shelf', 'wb']) settings.profiles[kind] = { ...defaults, printer: settings.printer };
    settings.wb_configured = false;
    settings.wb_enabled = false;
  });
  await host.hook('state', { clients: [] });
  await host.hook('printers', { names: ['Xprinter XP-365B', 'Godex G500'] });
});

async function page(options) {
  const opened = await openPage(browser, host, options);
  await loaded(opened);
  return opened;
}

const profileControl = (field) => `[data-profile="${field}"]`;
const savedProfile = async (kind) => (await host.value('snapshot')).settings.profiles[kind];

// The preview that the last change scheduled, once its delay has passed and its answer is shown.
async function previewShown(p) {
  const before = p.answered.preview || 0;
  await p.clock.runFor(PREVIEW_MS);
  await answered(p, 'preview', before);
}

describe('tabs', () => {
  test('with nothing connected Ozon is shown with the welcome hint; with only WB, WB', async () => {
    const p = await page();
    assert.equal(await p.getAttribute('[data-market="ozon"]', 'aria-pressed'), 'true');
    assert.equal(await p.getAttribute('[data-profile-id="ozon"]', 'class'), 'active');
    assert.equal(await visible(p, '#print-welcome'), true);
    await closePage(p);

    await changeSettings(host, (settings) => { settings.wb_configured = true; });
    const wb = await page();
    assert.equal(await wb.getAttribute('[data-market="wb"]', 'aria-pressed'), 'true');
    assert.equal(await visible(wb, '#ozon-types'), false);
    assert.equal(await visible(wb, '#print-welcome'), false);
    assert.equal(await wb.inputValue('#label-value'), '12');
    await closePage(wb);
  });

  test('each kind keeps its own sample text', async () => {
    const p = await page();
    await p.fill('#label-value', 'ПП-10');
    await p.click('[data-profile-id="ozon_shelf"]');
    assert.equal(await p.inputValue('#label-value'), 'П-17');
    assert.equal(await visible(p, '#shelf-prefix-row'), true);
    assert.equal(await visible(p, '#full-number-row'), false);
    assert.equal(await visible(p, '#flow-samples'), false);
    await p.click('[data-profile-id="ozon"]');
    assert.equal(await p.inputValue('#label-value'), 'ПП-10');
    await closePage(p);
  });
});

describe('editor', () => {
  test('the size preset follows the saved size', async () => {
    const cases = [[58, 40, '58,40', false], [58.5, 40, 'custom', true]];
    for (const [width, height, preset, customShown] of cases) {
      await changeSettings(host, (settings) => {
        settings.profiles.ozon.width_mm = width;
        settings.profiles.ozon.height_mm = height;
      });
      const p = await page();
      assert.equal(await p.inputValue('#label-preset'), preset, `${width} × ${height}`);
      assert.equal(await visible(p, '#custom-size'), customShown);
      await closePage(p);
    }
  });

  test('a saved value outside a list gains its option and stays selected', async () => {
    await changeSettings(host, (settings) => { settings.profiles.ozon.number_scale = 60; });
    const p = await page();
    assert.equal(await p.inputValue(profileControl('number_scale')), '60');
    assert.equal(await p.locator(profileControl('number_scale') + ' option[value="60"]').textContent(), '60');
    await poll(p);
    assert.equal(await text(p, '#save-state'), 'Настройки сохранены');
    await closePage(p);
  });

  test('an edit undone by hand is no longer unsaved', async () => {
    const p = await page();
    await p.selectOption(profileControl('number_font'), 'consolas');
    await expectText(p, '#save-state', 'Есть несохранённые настройки этикеток');
    assert.match(await p.getAttribute('#save-state', 'class'), /dirty/);
    await poll(p);
    assert.equal(await p.inputValue(profileControl('number_font')), 'consolas');
    await p.selectOption(profileControl('number_font'), 'arial');
    await expectText(p, '#save-state', 'Настройки сохранены');
    await closePage(p);
  });

  test('a width of 300 is refused on saving and the edit stays unsaved', async () => {
    const p = await page();
    await p.selectOption('#label-preset', 'custom');
    await p.fill(profileControl('width_mm'), '300');
    await previewShown(p);
    assert.equal(await visible(p, '#preview'), false);
    const refusal = await text(p, '#preview-message');
    await p.click('[data-save]');
    await eventually(async () => assert.equal(await visible(p, '#action-feedback'), true));
    assert.match(await p.getAttribute('#action-feedback', 'class'), /error/);
    assert.equal(await text(p, '#save-state'), 'Есть несохранённые настройки этикеток');
    assert.equal((await savedProfile('ozon')).width_mm, 58);
    await poll(p);
    assert.equal(await p.inputValue(profileControl('width_mm')), '300');
    assert.equal(await text(p, '#action-feedback'), 'Этикетки Ozon · ячейки и потоки: ' + refusal);
    await closePage(p);
  });

  test('a bad size of one kind, refused when another kind prints, names its kind', async () => {
    const p = await page();
    await p.selectOption('#label-preset', 'custom');
    await p.fill(profileControl('width_mm'), '300');
    await p.click('[data-market="wb"]');
    const before = (await host.calls('enqueue')).length;
    await p.click('#print-label');
    await expectText(p, '#print-result', 'Этикетки Ozon · ячейки и потоки: Ширина: 20–210 мм. Высота: 15–300 мм.');
    assert.equal((await host.calls('enqueue')).length, before);
    await closePage(p);
  });

  test('saving stores every kind with the chosen printer', async () => {
    const p = await page();
    await p.selectOption(profileControl('label_style'), 'ticket');
    await p.click('[data-save]');
    await expectText(p, '#save-state', 'Настройки сохранены');
    const saved = await savedProfile('ozon');
    assert.equal(saved.label_style, 'ticket');
    assert.equal(saved.printer, 'Xprinter XP-365B');
    await closePage(p);
  });
});

// The operator presses "Загрузить картинку" and picks `file` in the dialog.
async function choosePicture(p, file) {
  const chooser = p.waitForEvent('filechooser');
  await p.click('#choose-artwork');
  await (await chooser).setFiles(file);
}

describe('picture', () => {
  // The picture block lies below the window's first screen: its refusals show beside it, in view.
  test('a refused picture is told beside the picture block, in view; a 5 MB one without a command', async () => {
    for (const [file, sentence, commands] of [
      [{ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(5 * 1024 * 1024) },
        'Выберите картинку размером до 4 МБ.', 0],
      [{ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') },
        'Поддерживаются PNG, JPG и WebP. Для прозрачной рамки выберите PNG.', 1],
    ]) {
      const before = (await host.calls('import_artwork')).length;
      const p = await page();
      await p.selectOption(profileControl('label_style'), 'custom');
      await p.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await choosePicture(p, file);
      await expectText(p, '#artwork-result', sentence);
      assert.equal(await visible(p, '#action-feedback'), false);
      const line = await p.locator('#artwork-result').boundingBox();
      assert.ok(line.y >= 0 && line.y + line.height <= p.viewportSize().height, `in view: ${JSON.stringify(line)}`);
      assert.equal((await host.calls('import_artwork')).length - before, commands);
      await p.selectOption(profileControl('label_style'), 'plain');
      assert.equal(await visible(p, '#artwork-result'), false);
      await closePage(p);
    }
  });

  test('an imported picture shows as a thumbnail and its removal returns to the classic style', async () => {
    const p = await page();
    const png = await p.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 20;
      const context = canvas.getContext('2d');
      context.fillStyle = '#fff';
      context.fillRect(0, 0, 40, 20);
      context.fillStyle = '#000';
      context.fillRect(0, 0, 20, 20);
      return canvas.toDataURL('image/png').split(',')[1];
    });
    await p.selectOption(profileControl('label_style'), 'custom');
    await choosePicture(p, { name: '<b>logo</b>.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await eventually(async () => assert.equal(await visible(p, '#artwork-controls'), true), 'imported');
    await expectText(p, '#artwork-name', '<b>logo</b>.png');
    assert.equal(await p.locator('#artwork-name b').count(), 0);
    const name = await p.locator('#artwork-name').boundingBox();
    const hint = await p.locator('.artwork-text .hint').boundingBox();
    assert.ok(name.y + name.height <= hint.y, 'the name stands clear of the hint under it');
    assert.match(await p.getAttribute('#artwork-preview', 'src'), /^data:image\/png;base64,/);
    // The thumbnail is the picture as printed: black where the converted bitmap is set.
    const pixels = await p.locator('#artwork-preview').evaluate((image) => {
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const at = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data).join(',');
      return [image.naturalWidth, image.naturalHeight, at(5, 10), at(34, 10)];
    });
    assert.deepEqual(pixels, [40, 20, '0,0,0,255', '255,255,255,255']);
    await p.selectOption(profileControl('artwork_placement'), 'frame');
    assert.equal(await visible(p, '#artwork-frame-row'), true);
    assert.equal(await visible(p, '#artwork-size-row'), false);
    assert.match(await text(p, '#artwork-layout-hint'), /^Картинка растягивается/);
    await p.click('#remove-artwork');
    assert.equal(await p.inputValue(profileControl('label_style')), 'plain');
    assert.equal(await visible(p, '#artwork-controls'), false);
    await closePage(p);
  });
});

describe('printers', () => {
  test('a printer that disappeared stays selected, marked as not found', async () => {
    await changeSettings(host, (settings) => { settings.printer = 'Старый принтер'; });
    const p = await page();
    assert.equal(await p.inputValue('#printer'), 'Старый принтер');
    assert.equal(await p.locator('#printer option:checked').textContent(), 'Старый принтер — не найден');
    await p.selectOption('#printer', 'Godex G500');
    await expectText(p, '#printer-result', 'Принтер выбран для всех этикеток');
    assert.equal((await host.value('snapshot')).settings.profiles.wb.printer, 'Godex G500');
    await poll(p);
    assert.equal(await p.locator('#printer option').count(), 3);
    await closePage(p);
  });
});

describe('preview', () => {
  test('ten quick keys request one preview, 200 ms after the last', async () => {
    const p = await page();
    await previewShown(p);
    const before = (await host.calls('preview')).length;
    await p.fill('#label-value', '');
    await p.locator('#label-value').pressSequentially('ПП-1234567');
    assert.equal(await text(p, '#preview-message'), 'Обновляем этикетку…');
    await p.clock.runFor(PREVIEW_MS - 1);
    assert.equal((await host.calls('preview')).length, before);
    await previewShown(p);
    const calls = await host.calls('preview');
    assert.equal(calls.length, before + 1);
    assert.equal(calls.at(-1).request.value, 'ПП-1234567');
    assert.equal(calls.at(-1).request.source, 'test');
    assert.equal(await visible(p, '#preview'), true);
    assert.equal(await text(p, '#preview-size'), '58 × 40 мм');
    await poll(p);
    assert.equal((await host.calls('preview')).length, before + 1, 'an unchanged snapshot requests none');
    await closePage(p);
  });

  test('an older answer never replaces a newer picture', async () => {
    const p = await page();
    await previewShown(p);
    await host.hook('hold', { cmd: 'preview' });
    await p.fill('#label-value', '1');
    await p.clock.runFor(PREVIEW_MS);
    await p.fill('#label-value', '2');
    await previewShown(p);
    const newer = await p.getAttribute('#preview', 'src');
    const answers = p.answered.preview;
    await host.hook('release', { cmd: 'preview' });
    await answered(p, 'preview', answers);
    assert.equal(await p.getAttribute('#preview', 'src'), newer);
    await closePage(p);
  });

  test('an empty copies field shows the refusal in the preview box', async () => {
    const p = await page();
    await p.fill('#label-copies', '');
    await p.clock.runFor(PREVIEW_MS);
    await eventually(async () => assert.notEqual(await text(p, '#preview-message'), 'Обновляем этикетку…'));
    assert.equal(await visible(p, '#preview'), false);
    assert.notEqual(await text(p, '#preview-message'), 'Обновляем этикетку…');
    assert.ok((await text(p, '#preview-message')).length > 0);
    await closePage(p);
  });

  test('the flow note shows for a flow number of kind ozon only', async () => {
    const p = await page();
    for (const [value, shown] of [['ВП-1', true], ['ВП-1a', false], ['ПП-10', true], ['12-7', false]]) {
      await p.fill('#label-value', value);
      assert.equal(await visible(p, '#flow-note'), shown, value);
    }
    await p.click('[data-sample="ВП-1"]');
    assert.equal(await visible(p, '#flow-note'), true);
    await p.click('[data-market="wb"]');
    await p.fill('#label-value', 'ВП-1');
    assert.equal(await visible(p, '#flow-note'), false);
    await closePage(p);
  });

  test('the preview paper stays white in the dark theme', async () => {
    await changeSettings(host, (settings) => { settings.ui_theme = 'dark'; });
    const p = await page();
    assert.equal(await p.locator('.paper').evaluate((paper) => getComputedStyle(paper).backgroundColor), 'rgb(255, 255, 255)');
    await closePage(p);
    await changeSettings(host, (settings) => { settings.ui_theme = 'light'; });
  });
});

describe('manual print', () => {
  test('copies outside 1 to 10 or not whole show the field\'s sentence and send nothing', async () => {
    const p = await page();
    await previewShown(p);
    const sent = async () => (await host.hook('calls')).invokes.filter((call) => call.cmd !== 'snapshot').length;
    for (const copies of ['-1', '1.5', '0', '11', '']) {
      const before = await sent();
      await p.fill('#label-copies', copies);
      await p.clock.runFor(PREVIEW_MS);
      await expectText(p, '#preview-message', 'Некорректный источник или количество копий (1–10).');
      assert.equal(await visible(p, '#preview'), false);
      await p.click('#print-label');
      await expectText(p, '#print-result', 'Некорректный источник или количество копий (1–10).');
      assert.match(await p.getAttribute('#print-result', 'class'), /error/);
      assert.equal(await sent(), before, copies);
    }
    await p.fill('#label-copies', '10');
    await previewShown(p);
    assert.equal(await visible(p, '#preview'), true);
    await closePage(p);
  });

  test('a manual print saves the edits first and is followed to the printer', async () => {
    const p = await page();
    await p.selectOption(profileControl('number_font'), 'consolas');
    await p.fill('#label-value', '44-2');
    await p.click('#print-label');
    await eventually(async () => assert.equal((await host.calls('enqueue')).length, 1));
    assert.equal((await savedProfile('ozon')).number_font, 'consolas');
    const [{ request }] = await host.calls('enqueue');
    assert.equal(request.source, 'manual');
    assert.equal(request.value, '44-2');
    assert.equal(request.profile, 'ozon');
    await eventually(async () => {
      await poll(p);
      assert.equal(await text(p, '#print-result'), 'Этикетка передана принтеру');
    }, 'submitted');
    assert.doesNotMatch(await p.getAttribute('#print-result', 'class'), /error/);
    await closePage(p);
  });

  test('a failed job shows its status with the detail; Enter held prints once', async () => {
    const p = await page();
    const before = (await host.calls('enqueue')).length;
    await host.hook('fail-print', { message: 'Принтер не отвечает.' });
    await p.focus('#label-code');
    await p.keyboard.down('Enter');
    await p.keyboard.down('Enter');
    await p.keyboard.up('Enter');
    await eventually(async () => {
      await poll(p);
      assert.match(await text(p, '#print-result'), /^Не удалось напечатать этикетку\. .+/);
    }, 'error job');
    assert.match(await p.getAttribute('#print-result', 'class'), /error/);
    assert.match(await text(p, '#print-result'), /Принтер не отвечает/);
    assert.equal((await host.calls('enqueue')).length, before + 1);
    await closePage(p);
  });

  test('a double click prints one label, even when the first print ended before the second click', async () => {
    const p = await page();
    const before = { enqueue: (await host.calls('enqueue')).length, save: (await host.calls('save_settings')).length };
    const enqueued = async () => (await host.calls('enqueue')).length - before.enqueue;
    const box = await p.locator('#print-label').boundingBox();
    await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.mouse.down({ clickCount: 1 });
    await p.mouse.up({ clickCount: 1 });
    await eventually(async () => assert.equal(await enqueued(), 1));
    await eventually(async () => assert.equal(await visible(p, '#print-result'), true), 'first print done');
    // The second click of the double click: a print would clear the status line as it starts.
    await p.mouse.down({ clickCount: 2 });
    await p.mouse.up({ clickCount: 2 });
    assert.equal(await visible(p, '#print-result'), true);
    await poll(p);
    assert.equal(await enqueued(), 1);
    assert.equal((await host.calls('save_settings')).length - before.save, 1);
    assert.notEqual(await text(p, '#print-result'), '');
    await closePage(p);
  });
});
