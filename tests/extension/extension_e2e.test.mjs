// The extension as the operator meets it: Chromium loads the folder that the running program
// wrote, reaches the program through the native host it registered, and its popup shows the
// program's state. Without the host, the popup offers pairing by code.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(path.join(process.env.KAVITEL_NODE_MODULES, "package.json"));
const { chromium } = require("playwright-core");

const work = process.env.KAVITEL_WORK;
const data = path.join(work, "local", "Kavitel");
const folder = path.join(data, "Ozon extension");
const hostManifest = path.join(work, "config", "chromium", "NativeMessagingHosts", "kavitel.desktop.json");
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
  "--disable-features=DisableLoadExtensionCommandLineSwitch",
  `--disable-extensions-except=${folder}`, `--load-extension=${folder}`];

async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const contexts = [];
after(async () => {
  for (const context of contexts) await context.close();
});

// A browser profile of its own; with the native host when `withHost`.
async function browser(withHost) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kavitel-chromium-"));
  if (withHost) {
    fs.mkdirSync(path.join(profile, "NativeMessagingHosts"));
    fs.copyFileSync(hostManifest, path.join(profile, "NativeMessagingHosts", "kavitel.desktop.json"));
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: false, args: FLAGS,
  });
  contexts.push(context);
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker"));
  return { context, worker };
}

// Opens the popup page; any page error or refused script fails the test.
async function popup(context, id) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  await page.goto(`chrome-extension://${id}/popup.html`);
  return { page, problems };
}

test("the program writes the extension and registers its host", async () => {
  await until("the program's files", () => fs.existsSync(path.join(folder, "manifest.json")) &&
    fs.existsSync(path.join(data, "Kavitel-Ozon-extension.zip")) && fs.existsSync(hostManifest));
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8"));
  assert.equal(host.name, "kavitel.desktop");
  assert.equal(host.allowed_origins.length, 1);
});

test("with the native host the popup shows the running program's state", async () => {
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8"));
  const id = host.allowed_origins[0].slice("chrome-extension://".length, -1);
  const { context, worker } = await browser(true);
  assert.equal(worker.url(), `chrome-extension://${id}/background.js`);
  const { page, problems } = await popup(context, id);
  await until("the connected status", async () =>
    (await page.textContent("#status-text")) === "Приложение на связи");
  assert.equal(await page.textContent("#format"), "58 × 40 мм");
  assert.equal(await page.isVisible("#pairing"), false);
  assert.deepEqual(problems, []);
});

test("without the native host the popup offers pairing by code", async () => {
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8"));
  const id = host.allowed_origins[0].slice("chrome-extension://".length, -1);
  const { context } = await browser(false);
  const { page, problems } = await popup(context, id);
  await until("the pairing section", () => page.isVisible("#pairing"));
  await page.click("summary");
  await page.fill("#code", "12345");
  await page.click("#pair");
  await until("the error", async () =>
    (await page.textContent("#error")) === "Введите 6 цифр из приложения.");
  assert.equal(await page.isVisible("#error"), true);
  assert.deepEqual(problems, []);
});
