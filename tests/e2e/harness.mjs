// The browser tests' fixture: the test host (tests/ui/host.cpp) and Debian's Chromium driven by
// playwright-core. Each test file starts one host and one browser; each test gets a fresh page
// with a controlled clock, and fails on any console error, page error or policy violation.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const WINDOW = { width: 1040, height: 780 };
export const COMPACT_WINDOW = { width: 760, height: 620 };
export const POLL_MS = 1500;
export const PREVIEW_MS = 200;
const START = new Date('2026-03-02T09:00:00Z');

// Stands in for the shell's transport, which the window injects before the page scripts: posts
// {cmd, args} and answers a Promise of the result's JSON text, or rejects with an Error carrying
// the sentence.
const WEB_VIEW = `(() => {
  const post = (message) => window.__kvInvoke(String(message.cmd), String(message.args)).then((answer) => {
    if (answer.ok) return answer.value;
    throw new Error(answer.error);
  });
  window.__KAVITEL_POST__ = post;
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__kvFault('policy violation: ' + event.violatedDirective + ' ' + event.blockedURI);
  });
})();`;

export class Host {
  static async start() {
    const program = process.env.KV_UI_HOST;
    assert.ok(program, 'KV_UI_HOST names the test host');
    const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [line] = await once(createInterface({ input: child.stdout }), 'line');
    const host = new Host(child, line.trim());
    host.scripts = await host.hook('page-scripts');
    return host;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async post(path, body) {
    const response = await fetch(this.base + path, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(response.status, 200, path);
    return response.json();
  }

  hook(name, body = {}) {
    return this.post('__test/' + name, body);
  }

  invoke(cmd, args = {}) {
    return this.post('invoke', { cmd, args: JSON.stringify(args) });
  }

  async value(cmd, args) {
    const answer = await this.invoke(cmd, args);
    assert.ok(answer.ok, answer.error);
    return JSON.parse(answer.value);
  }

  async calls(cmd) {
    const { invokes } = await this.hook('calls');
    return invokes.filter((call) => call.cmd === cmd).map((call) => JSON.parse(call.args));
  }

  stop() {
    this.child.stdin.end();
  }
}

// One host and one browser for the whole test file: started before its first test, handed to
// `take`, stopped after its last.
export function withHostAndBrowser(take) {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([Host.start(), launch()]);
    take(host, browser);
  });
  after(async () => {
    await browser?.close();
    host?.stop();
  });
}

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The settings as the host holds them now, changed by `change`, put back in place.
export async function changeSettings(host, change) {
  const settings = (await host.value('snapshot')).settings;
  change(settings);
  const done = await host.hook('state', { settings });
  assert.ok(done.ok, done.error);
}

// A page of the UI. `storage` is put into local storage before the page's scripts run; the
// clock is installed first, so the page's timers move only with `page.clock`.
export async function openPage(browser, host, { viewport = WINDOW, storage = {}, colorScheme = 'light', bridge = true, clock = true, init = [] } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, locale: 'ru-RU', timezoneId: 'Europe/Moscow' });
  const page = await context.newPage();
  const faults = [];
  page.faults = faults;
  page.on('console', (message) => {
    if (message.type() === 'error') faults.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => faults.push('page error: ' + error.message));
  await page.exposeBinding('__kvFault', (source, text) => faults.push(text));
  if (bridge) {
    page.answered = {};
    await page.exposeBinding('__kvInvoke', async (source, cmd, args) => {
      const answer = await host.post('invoke', { cmd, args });
      page.answered[cmd] = (page.answered[cmd] || 0) + 1;
      return answer;
    });
  }
  // Paused before the page loads: its timers move only with page.clock, never by themselves.
  // (The clock runs between the two calls, so the pause lies well ahead.)
  if (clock) {
    await page.clock.install({ time: START });
    await page.clock.pauseAt(new Date(START.getTime() + 3600 * 1000));
  }
  await page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
  }, storage);
  await page.addInitScript(bridge ? WEB_VIEW : WEB_VIEW.replace('window.webkit =', 'void'));
  if (bridge) for (const script of host.scripts) await page.addInitScript(script);
  for (const script of init) await page.addInitScript(script);
  await page.goto(host.base + 'index.html');
  return page;
}

export async function closePage(page) {
  const faults = page.faults;
  await page.context().close();
  assert.deepEqual(faults, [], 'no console error, page error or policy violation');
}

// Waits, without a fixed delay, until `check` passes: the page answers asynchronously.
export async function eventually(check, what = 'condition') {
  const end = Date.now() + 15000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw new Error(what + ': ' + error.message);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export const text = (page, selector) => page.locator(selector).textContent();
export const visible = (page, selector) => page.locator(selector).isVisible();

export async function expectText(page, selector, expected) {
  await eventually(async () => assert.equal((await text(page, selector)).trim(), expected), selector);
}

// The first snapshot has been painted.
export async function loaded(page) {
  await eventually(async () => assert.match(await text(page, '#version'), /^Версия /), 'first snapshot');
}

// Waits until the page has received one more answer of `cmd` than `before` and run what it
// does with it (the answer's delivery and this evaluation go through the same channel).
export async function answered(page, cmd, before) {
  await eventually(async () => assert.ok((page.answered[cmd] || 0) > before), cmd + ' answered');
  await page.evaluate(() => 0);
}

// One poll: the clock moves on by the interval and the snapshot it asked for is painted.
export async function poll(page) {
  const before = page.answered.snapshot || 0;
  await page.clock.runFor(POLL_MS);
  await answered(page, 'snapshot', before);
}

export function screenshotPath(name) {
  const folder = process.env.KV_ARTIFACTS || 'artifacts';
  mkdirSync(folder, { recursive: true });
  return folder + '/' + name + '.png';
}
