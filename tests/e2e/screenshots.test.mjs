// Pictures of every page in both themes, at the window's size and at its minimum (the compact
// layout), kept under the build folder's artifacts for review.
import { after, before, test } from 'node:test';
import {
  COMPACT_WINDOW, Host, WINDOW, changeSettings, closePage, launch, loaded, openPage, screenshotPath,
} from './harness.mjs';

let host;
let browser;
before(async () => {
  [host, browser] = await Promise.all([Host.start(), launch()]);
  await host.hook('state', { clients: [{ id: 'a'.repeat(32), name: 'Google Chrome' }] });
  await host.hook('polka', {
    pvz: 'ПВЗ Ленина 5', last_checked: 1772442300, items: [
      { id: 'a', name: 'Электрический чайник', shelf: 'П-12', remaining: 240 },
      { id: 'b', name: 'Настольная лампа', shelf: 'П-3', remaining: 1900 },
    ],
  });
});
after(async () => {
  await browser.close();
  host.stop();
});

for (const theme of ['light', 'dark']) {
  for (const [size, viewport] of [['window', WINDOW], ['compact', COMPACT_WINDOW]]) {
    test(`every page, ${theme}, ${size}`, async () => {
      await changeSettings(host, (settings) => { settings.ui_theme = theme; });
      const page = await openPage(browser, host, { viewport });
      await loaded(page);
      await page.clock.runFor(200);  // the first preview
      for (const name of ['print', 'guide', 'assistant', 'polka', 'settings']) {
        await page.evaluate((tab) => {
          const select = document.getElementById('compact-page');
          select.value = tab;
          select.dispatchEvent(new Event('change'));
        }, name);
        await page.screenshot({ path: screenshotPath(`${name}-${theme}-${size}`) });
      }
      await closePage(page);
    });
  }
}
