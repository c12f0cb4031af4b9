// The layout at the sizes the window allows: every select shows the whole of whichever value it
// holds, in the page's own colours, and a page switch starts at the page's top. In Chromium
// against the test host.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMPACT_WINDOW, WINDOW, changeSettings, closePage, loaded, openPage, withHostAndBrowser,
} from './harness.mjs';

let host;
let browser;
withHostAndBrowser((h, b) => { host = h; browser = b; });

const PAGES = ['print', 'guide', 'assistant', 'polka', 'settings'];
// The window's default and minimum, sizes on each side of the layout's breakpoints, and the
// minimum window's page at the largest interface scale (200 %).
const SIZES = [WINDOW, COMPACT_WINDOW, { width: 781, height: 620 }, { width: 890, height: 700 },
  { width: 1280, height: 900 }, { width: 380, height: 310 }];

// Measured once the page's faces are settled: the "system" face is looked for among the
// machine's fonts, and until that ends a select may size itself by a stand-in's widths.
async function page(options) {
  const opened = await openPage(browser, host, options);
  await loaded(opened);
  await opened.evaluate(() => document.fonts.ready.then(() => undefined));
  return opened;
}

async function show(p, name) {
  await p.evaluate((tab) => {
    const select = document.getElementById('compact-page');
    select.value = tab;
    select.dispatchEvent(new Event('change'));
  }, name);
}

// Each visible select, with each of its options chosen in turn: the option's text wider than
// the room the select gives its value. The selects are put back as they were.
function clippedValues() {
  const context = document.createElement('canvas').getContext('2d');
  const clipped = [];
  for (const select of document.querySelectorAll('select')) {
    if (!select.checkVisibility()) continue;
    const style = getComputedStyle(select);
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const kept = select.value;
    for (const option of select.options) {
      select.value = option.value;
      const width = context.measureText(select.selectedOptions[0].text).width;
      if (width > room + 0.5) {
        clipped.push(`${select.id || select.dataset.profile || select.dataset.assistant}: ` +
          `"${option.text}" ${Math.ceil(width)} > ${Math.floor(room)}`);
      }
    }
    select.value = kept;
  }
  return clipped;
}

describe('selects', () => {
  test('every select shows its whole value at every size the window allows', async () => {
    await changeSettings(host, (settings) => { settings.printer = 'Xprinter XP-365B'; });
    for (const viewport of SIZES) {
      const p = await page({ viewport });
      await p.evaluate(() => { document.getElementById('print-advanced').open = true; });
      for (const name of PAGES) {
        await show(p, name);
        assert.deepEqual(await p.evaluate(clippedValues), [], `${viewport.width}×${viewport.height}, ${name}`);
      }
      await closePage(p);
    }
  });

  test('selects take the field colours of each theme, not the system\'s', async () => {
    for (const [theme, input, ink] of [['light', 'rgb(255, 255, 255)', 'rgb(29, 44, 37)'],
      ['dark', 'rgb(24, 34, 29)', 'rgb(237, 243, 239)']]) {
      await changeSettings(host, (settings) => { settings.ui_theme = theme; });
      const p = await page();
      const looks = await p.evaluate(() => Array.from(document.querySelectorAll('select'), (select) => {
        const style = getComputedStyle(select);
        return [style.appearance, style.backgroundColor, style.color];
      }));
      for (const look of looks) assert.deepEqual(look, ['none', input, ink], theme);
      await closePage(p);
    }
    await changeSettings(host, (settings) => { settings.ui_theme = 'light'; });
  });
});

describe('header and fields', () => {
  test('at the default window every page\'s title keeps one line beside the header\'s actions', async () => {
    const p = await page();
    for (const name of PAGES) {
      await show(p, name);
      const [title, toggle, pill] = await p.evaluate(() => ['#page-title', '#theme-toggle', '#pause'].map((id) => {
        const box = document.querySelector(id).getBoundingClientRect();
        return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height };
      }));
      const lineHeight = await p.evaluate(() => parseFloat(getComputedStyle(document.getElementById('page-title')).fontSize) * 1.5);
      assert.ok(title.height < lineHeight, `${name}: the title on one line (${title.height} px high)`);
      assert.equal(pill.top < toggle.bottom && pill.bottom > toggle.top, true, `${name}: the pill beside the buttons`);
      assert.ok(toggle.left > title.right && pill.top < title.bottom, `${name}: the actions on the title's row`);
    }
    await closePage(p);
  });

  test('the copies field shows a four-digit number whole', async () => {
    const p = await page();
    await p.fill('#label-copies', '1000');
    const [scrolled, room] = await p.locator('#label-copies').evaluate((input) => [input.scrollWidth, input.clientWidth]);
    assert.ok(scrolled <= room, `${scrolled} > ${room}`);
    await closePage(p);
  });
});

describe('pages', () => {
  test('a page switch in the wide layout starts at the new page\'s title', async () => {
    const p = await page();
    await p.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    assert.ok(await p.evaluate(() => window.scrollY) > 0, 'the print page scrolls');
    await p.click('[data-tab="settings"]');
    assert.equal(await p.evaluate(() => window.scrollY), 0);
    assert.ok(await p.locator('#page-title').isVisible());
    assert.ok((await p.locator('#page-title').boundingBox()).y >= 0);
    await closePage(p);
  });
});
