// The page assistant as the operator meets it: Chromium with the extension the running program
// wrote, connected through the native host, on the stand-in Ozon site with the program's default
// assistant settings (all aids on). A formed carriage is filled with its tare boxes, the scanner
// input gets the focus, the item count follows the cells in the page's own voice, and the popup's
// voice test speaks through it; the pages get their own answers untouched and raise no error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSite } from "../e2e/fixtures/server.mjs";
import { connectedBrowser, extensionId, until, watchedPage } from "./browser.mjs";

const CARRIAGE = "123456789012345678";

let site;
let extension;

before(async () => {
  site = await startSite();
  extension = await connectedBrowser();
});

after(() => site?.close());

async function openFixture(route) {
  const page = await watchedPage(extension.context);
  await page.goto(site.base + route);
  return page;
}

// Resolves once the page's assistant has its settings from the program (pushed every 2 s).
const configured = (page) => page.evaluate(() => new Promise((resolve) => {
  window.addEventListener("message", (event) => {
    if (event.data?.type === "KAVITEL_ASSISTANT_CONFIG_V1" && event.data.config) resolve();
  });
}));

const stored = (key) => extension.worker.evaluate(async (name) => (await chrome.storage.local.get(name))[name], key);
const voiceCalls = (page, kind) => page.evaluate((name) =>
  window.fixtureVoice.calls.filter((call) => call[0] === name).map((call) => call[1]), kind);

// The page's own answers arrived as the site sent them, and the page raised no error.
async function assertPageUntouched(page) {
  const received = await page.evaluate(() => window.fixture.answers);
  const sent = site.site.log.filter((entry) => received.some((answer) => answer.path === entry.url))
    .slice(-received.length);
  assert.deepEqual(received.map((answer) => [answer.path, answer.status, JSON.parse(answer.text)]),
    sent.map((entry) => [entry.url, entry.status, JSON.parse(entry.body)]));
  assert.deepEqual(await page.evaluate(() => window.fixture.errors), []);
  assert.deepEqual(page.problems, []);
}

test("a formed carriage is filled with its eligible tare boxes in batches of 25", async () => {
  site.site.reset();
  const page = await openFixture(`/outbound?type=carriage&id=${CARRIAGE}`);
  await until("the boxes in the carriage", () => page.evaluate(() => window.outboundStore.leftContent.length === 60));
  const moves = site.site.log.filter((entry) => entry.key === "POST /api2/outbound/MoveToAnotherSide")
    .map((entry) => JSON.parse(entry.request));
  assert.deepEqual(moves.map((move) => move.articleListIds.length), [25, 25, 10]);
  assert.ok(moves.every((move) => move.to === CARRIAGE), "the carriage's 18-digit id as the store holds it");
  const left = await page.evaluate(() => window.outboundStore.rightContent.map((row) => row.id));
  assert.deepEqual(left, ["700000000000000061", "700000000000000062", "800000000000000001"],
    "scan-required and blocked boxes and other articles stay");
  await until("the status in the worker", async () => (await stored("assistantStatus"))?.state === "done");
  const status = await stored("assistantStatus");
  assert.equal(status.moved, 60);
  assert.equal(status.message, "Тарных ящиков перенесено: 60");
  await assertPageUntouched(page);
  await page.close();
});

test("a carriage that takes fewer boxes than sent ends the transfer with an error", async () => {
  site.site.reset();
  const page = await openFixture(`/outbound?type=carriage&id=${CARRIAGE}&share=0.8`);
  await until("the error status", async () => (await stored("assistantStatus"))?.state === "error");
  assert.deepEqual(await stored("assistantStatus").then(({ moved, message }) => ({ moved, message })),
    { moved: 20, message: "Перенесено: 20. Остальные ящики проверьте в Ozon." });
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.equal(site.site.counts["POST /api2/outbound/MoveToAnotherSide"], 1, "no more batches");
  await assertPageUntouched(page);
  await page.close();
});

test("the scanner input gets the focus once the dialog is closed", async () => {
  const page = await openFixture("/receiving-v2/main");
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.notEqual(await page.evaluate(() => document.activeElement.id), "scanner", "not while the dialog is open");
  await page.click("#close");
  await until("the scanner's focus", () => page.evaluate(() => document.activeElement.id === "scanner"));
  await assertPageUntouched(page);
  await page.close();
});

test("3 items in 2 cells: the page speaks the cells, then the count in its own voice, once", async () => {
  const page = await openFixture("/orders/session/555");
  await configured(page);
  await page.evaluate(() => window.giveout.scan());
  await until("the count phrase", async () => (await voiceCalls(page, "playAudio")).length === 1);
  assert.deepEqual(await voiceCalls(page, "playAudio"), ["Всего три товара"]);
  assert.deepEqual(await voiceCalls(page, "playAudioByTextAndVoice"), ["12", "14"]);
  const created = await voiceCalls(page, "createFile");
  assert.deepEqual(created, [{ code: encodeURIComponent("Всего три товара"), text: "Всего три товара",
    speed: "X115", voice: "FEMALE" }], "a new phrase is created once, under the speed it is fetched with");
  await until("the voice state", async () => (await stored("voiceNativeState")) === "ended");
  // The same answer again: the cells are spoken, the count is not.
  await page.evaluate(() => window.giveout.scan({ via: "xhr" }));
  await until("the cells again", async () => (await voiceCalls(page, "playAudioByTextAndVoice")).length === 4);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await voiceCalls(page, "playAudio"), ["Всего три товара"]);
  await assertPageUntouched(page);
  await page.close();
});

test("the popup's voice test says three items in the Ozon page's voice", async () => {
  const page = await openFixture("/receiving-v2/main");
  const popup = await watchedPage(extension.context);
  await popup.goto(`chrome-extension://${extensionId()}/popup.html`);
  await page.bringToFront();
  await configured(page);
  await popup.click("#voice-test");
  await until("the test phrase", async () => (await voiceCalls(page, "playAudio")).includes("Три товара"));
  await until("the voice state", async () => (await stored("voiceNativeState")) === "ended");
  assert.deepEqual(popup.problems, []);
  await assertPageUntouched(page);
  await popup.close();
  await page.close();
});
