// The page's side of a poll: with 100 jobs in the snapshot, each carrying a 512 x 512 picture,
// the time from the snapshot's answer to the end of its parse and paint, in Chromium against the
// test host; and what an unchanged poll touches (it should rebuild no editor or list and request
// no preview). Run: KV_UI_HOST=build/release/tests/ui/ui_test_host node bench/ui/page_bench.mjs
import { Host, changeSettings, closePage, launch, loaded, openPage } from '../../tests/e2e/harness.mjs';

const POLLS = 5;

// Times each snapshot answer from its arrival until the page's work on it is done (the paint
// runs in the promise jobs right after the answer). It wraps the shell's transport, which the
// page bridge looks up at each call.
const TIMER = `(() => {
  window.__kvPaint = [];
  const post = window.__KAVITEL_POST__;
  window.__KAVITEL_POST__ = (message) => post(message).then((text) => {
    if (message.cmd !== 'snapshot') return text;
    const start = performance.now();
    setTimeout(() => window.__kvPaint.push(performance.now() - start));
    return text;
  });
})();`;

const [host, browser] = await Promise.all([Host.start(), launch()]);
try {
  const maker = await openPage(browser, host);
  await loaded(maker);
  const png = await maker.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 512;
    const context = canvas.getContext('2d');
    for (let i = 0; i < 64; i += 1) {
      context.fillStyle = i % 2 ? '#000' : '#fff';
      context.fillRect((i % 8) * 64, Math.floor(i / 8) * 64, 64, 64);
    }
    return canvas.toDataURL('image/png').split(',')[1];
  });
  await closePage(maker);
  const artwork = await host.value('import_artwork', { data: png, name: 'logo.png' });
  await changeSettings(host, (settings) => {
    settings.printer = 'Xprinter XP-365B';
    settings.profiles.ozon = { ...settings.profiles.ozon, printer: settings.printer, label_style: 'custom', artwork };
  });
  for (let i = 0; i < 100; i += 1) {
    const request = { id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, value: '12-' + i, code: '1234567890', source: 'manual', copies: 1, profile: 'ozon' };
    await host.value('enqueue', { request });
  }
  const snapshot = await host.invoke('snapshot');
  const page = await openPage(browser, host, { clock: false, init: [TIMER] });
  await loaded(page);
  await page.waitForFunction(() => window.__kvPaint.length >= 2);
  const previews = (await host.calls('preview')).length;
  await page.evaluate(() => {
    window.__kvMutations = 0;
    const count = (list) => { window.__kvMutations += list.length; };
    for (const selector of ['.editor-card', '#clients', '#printer', '#preview']) {
      new MutationObserver(count).observe(document.querySelector(selector), { subtree: true, childList: true, attributes: true, characterData: true });
    }
    window.__kvPaint = [];
  });
  await page.waitForFunction((polls) => window.__kvPaint.length >= polls, POLLS, { timeout: 300000 });
  const times = (await page.evaluate(() => window.__kvPaint)).sort((a, b) => a - b);
  const mutations = await page.evaluate(() => window.__kvMutations);
  console.log(`snapshot text: ${(snapshot.value.length / 1e6).toFixed(2)} MB`);
  console.log(`parse and paint of an unchanged snapshot: median ${times[times.length >> 1].toFixed(1)} ms, ` +
    `max ${times.at(-1).toFixed(1)} ms over ${times.length} polls`);
  console.log(`changes to the editor, printer list, client list and preview: ${mutations}; ` +
    `previews requested: ${(await host.calls('preview')).length - previews}`);
  await closePage(page);
} finally {
  await browser.close();
  host.stop();
}
