// The extension as the operator meets it: Chromium loads the folder that the running program
// wrote, reaches the program through the native host it registered, and its popup shows the
// program's state. Without the host, the popup offers pairing by code.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { browser, extensionId, hostManifest, programReady, until, watchedPage } from "./browser.mjs";

// Opens the popup page; any page error or refused script fails the test.
async function popup(context, id) {
  const page = await watchedPage(context);
  await page.goto(`chrome-extension://${id}/popup.html`);
  return { page, problems: page.problems };
}

test("the program writes the extension and registers its host", async () => {
  await programReady();
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8"));
  assert.equal(host.name, "kavitel.desktop");
  assert.equal(host.allowed_origins.length, 1);
});

test("with the native host the popup shows the running program's state", async () => {
  const id = extensionId();
  const { context, worker } = await browser(true);
  assert.equal(worker.url(), `chrome-extension://${id}/background.js`);
  const { page, problems } = await popup(context, id);
  await until("the connected status", async () =>
    (await page.textContent("#status-text")) === "Приложение на связи");
  assert.equal(await page.textContent("#format"), "58 × 40 мм");
  assert.equal(await page.isVisible("#pairing"), false);

  // "Автопечать Ozon" is a switch: its track is green when on, pale when off, and a click on
  // it switches automatic printing in the worker.
  const track = () => page.$eval(".switch .track", (element) => getComputedStyle(element).backgroundColor);
  const stored = () => worker.evaluate(async () => (await chrome.storage.local.get("enabled")).enabled);
  await until("the switch on", async () => (await page.isChecked("#enabled")) && (await track()) === "rgb(40, 114, 85)");
  await page.click(".switch");
  await until("printing off", async () => (await stored()) === false);
  await until("the switch off", async () => !(await page.isChecked("#enabled")) && (await track()) === "rgb(217, 227, 207)");
  await page.click(".switch");
  await until("printing on", async () => (await stored()) === true);
  assert.deepEqual(problems, []);
});

test("without the native host the popup offers pairing by code", async () => {
  const id = extensionId();
  const { context } = await browser(false);
  const { page, problems } = await popup(context, id);
  await until("the pairing section", () => page.isVisible("#pairing"));
  await page.click("summary");
  await page.fill("#code", "12345");
  await page.click("#pair");
  await until("the error", async () =>
    (await page.textContent("#error")) === "Введите 6 цифр из приложения.");
  assert.equal(await page.isVisible("#error"), true);

  // A code pasted with a space before it keeps all six digits and reaches the program.
  await page.fill("#code", "");
  await page.focus("#code");
  await page.keyboard.insertText(" 123456");
  assert.equal(await page.inputValue("#code"), "123456");
  await page.click("#pair");
  await until("the program's answer", async () =>
    (await page.textContent("#error")) === "Код не подходит или истёк. Получите новый код в приложении.");
  assert.deepEqual(problems, []);
});
