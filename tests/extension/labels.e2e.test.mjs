// Label capture as the operator meets it: Chromium with the extension the running program wrote,
// connected through the native host, on the stand-in Ozon site. Assignments in the pages' own
// API answers become jobs in the program's list, at most 50 a second, while the pages get their
// answers untouched; with automatic printing paused from the tray the program admits nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { startSite } from "../e2e/fixtures/server.mjs";
import { browser, data, programReady, until, watchedPage } from "./browser.mjs";

const MARKERS = ["__kavitelOzon", "__kavitelAssistantCore", "__kavitelOzonVoice", "__kavitelAssistant",
  "__kavitelObserver"];
const MOVEMENT = "/api2/address-storage/Movement/put/v2";

let site;
let extension;

before(async () => {
  site = await startSite();
  await programReady();
  extension = await browser(true);
  await until("the token from the native host", () =>
    extension.worker.evaluate(async () => Boolean((await chrome.storage.local.get("token")).token)));
});

after(() => site?.close());

// The program's job list as it stands in its data folder: "jobs.json" with the changes its
// journal holds since (after its first line, one record a line behind its checksum and a space:
// {"drop":i,…} removes the job at i, {"put":i,"job":{…}} sets or adds it; pictures do not matter
// here).
function jobs() {
  const file = path.join(data, "jobs.json");
  if (!fs.existsSync(file)) return [];
  const list = JSON.parse(fs.readFileSync(file, "utf8"));
  const journal = path.join(data, "jobs.journal");
  const lines = fs.existsSync(journal) ? fs.readFileSync(journal, "utf8").split("\n") : [];
  for (const line of lines.slice(1, -1)) {
    const record = JSON.parse(line.slice(line.indexOf(" ") + 1) || "{}");  // "": before a mark
    if ("drop" in record) list.splice(record.drop, 1);
    else if ("put" in record) list[record.put] = record.job;
  }
  return list.map((job) => job.request);
}

function jobsWithCode(prefix) {
  return jobs().filter((request) => request.code.startsWith(prefix));
}

async function openFixture(route = "/address-storage") {
  const page = await watchedPage(extension.context);
  await page.goto(site.base + route);
  return page;
}

// The page calls the API itself; resolves to what the page received.
function call(page, route, options) {
  return page.evaluate(([route, options]) => window.fixture.call(route, options), [route, options]);
}

// Every answer the site gave reached the page as it was sent, and the page raised no error.
async function assertPageUntouched(page) {
  const received = await page.evaluate(() => window.fixture.answers);
  const sent = site.site.log.slice(-received.length);
  assert.deepEqual(received.map((answer) => [answer.path, answer.status, JSON.parse(answer.text)]),
    sent.map((entry) => [entry.url, entry.status, JSON.parse(entry.body)]));
  assert.deepEqual(await page.evaluate(() => window.fixture.errors), []);
  assert.deepEqual(page.problems, []);
}

test("the page-world scripts are all in place before the page's own first script", async () => {
  const page = await openFixture();
  const atStart = await page.evaluate(() => window.fixture.markersAtStart);
  for (const marker of MARKERS) assert.ok(atStart.includes(marker), marker);
  const writable = await page.evaluate((names) =>
    names.map((name) => Object.getOwnPropertyDescriptor(window, name).writable), MARKERS);
  assert.deepEqual(writable, MARKERS.map(() => false));
  await page.close();
});

test("cell, flow and shelf assignments become jobs from Ozon with their labels", async () => {
  const page = await openFixture();
  await call(page, MOVEMENT, { body: { articlePositions: [
    { articleId: "900000000000000001", address: " 12-3 " },
    { articleId: 900000002, address: "Прямой  поток — 7" },
    { articleId: "900000000000000003", address: "Хранение" },
  ] } });
  await call(page, "/api2/giveout/Barcode/handle-scan-error", { via: "xhr", body: { articleId: "900000000000000004" } });
  await call(page, "/p-api/inbound/Articles/GetReceivedArticleInfo",
    { via: "xhr", responseType: "json", body: { articleId: "900000000000000004", address: "ret-3" } });
  await call(page, "/p-api/wms-selector/MicroFFTransferApi/TransferByBarcode",
    { via: "request", body: { id: "900000000000000005", cell: "Ozon Полка-15" } });
  await call(page, "/p-api/wms-selector/MicroFFTransferApi/TransferByBarcode",
    { body: { id: "900000000000000006", cell: "Ozon Полка-15А" } });
  const expected = [
    { value: "12-3", code: "900000000000000001", profile: "ozon" },
    { value: "ПП-7", code: "900000002", profile: "ozon" },
    { value: "ВП-3", code: "900000000000000004", profile: "ozon" },
    { value: "П-15", code: "900000000000000005", profile: "ozon_shelf" },
  ];
  const made = await until("the jobs", () => {
    const found = jobsWithCode("9000000");
    return found.length >= expected.length && found;
  });
  assert.deepEqual(made.map(({ value, code, profile, source, copies }) => ({ value, code, profile, source, copies })),
    expected.map((job) => ({ ...job, source: "ozon", copies: 1 })));
  await assertPageUntouched(page);
  await page.close();
});

// Lets the page's window of a second, opened when its scripts started or by an earlier label,
// run out: the next label opens a new one.
const windowOver = () => new Promise((resolve) => setTimeout(resolve, 1100));

test("sixty cells in one answer give fifty jobs", async () => {
  const page = await openFixture();
  const rows = Array.from({ length: 60 }, (_, i) => ({ articleId: `6100${i}`, address: `${i + 1}-1` }));
  await windowOver();
  await call(page, MOVEMENT, { body: { articlePositions: rows } });
  await until("fifty jobs", () => jobsWithCode("6100").length >= 50);
  // The worker sends in arrival order: once a later label is in the list, nothing of the sixty
  // is still on its way.
  await windowOver();
  await call(page, MOVEMENT, { body: { articlePositions: [{ articleId: "6200", address: "99-9" }] } });
  await until("the later job", () => jobsWithCode("6200").length === 1);
  const made = jobsWithCode("6100");
  assert.equal(made.length, 50);
  assert.deepEqual(made.map((job) => job.value), rows.slice(0, 50).map((row) => row.address));
  await assertPageUntouched(page);
  await page.close();
});

const gdbus = (...args) => promisify(execFile)("gdbus", ["call", "--session", "--dest", "kavitel.desktop",
  "--object-path", "/MenuBar", ...args]);

// The tray menu's pause item, as a panel clicks it.
async function clickPause() {
  const { stdout } = await gdbus("--method", "com.canonical.dbusmenu.GetLayout", "0", "1", "[]");
  const item = /\((\d+), \{[^}]*'label': <'Приостановить \/ продолжить автопечать'>/.exec(stdout);
  assert.ok(item, stdout);
  await gdbus("--method", "com.canonical.dbusmenu.Event", item[1], "clicked", "<0>", "0");
}

const autoPrint = () => JSON.parse(fs.readFileSync(path.join(data, "settings.json"), "utf8")).auto_print;

test("with automatic printing paused the program admits nothing and the page shows why", async () => {
  await clickPause();
  await until("the pause", () => autoPrint() === false);
  try {
    const page = await openFixture();
    await call(page, MOVEMENT, { body: { articlePositions: [{ articleId: "6300", address: "5-5" }] } });
    const error = await until("the refusal", () => extension.worker.evaluate(async () =>
      (await chrome.storage.local.get("lastError")).lastError));
    assert.equal(error, "Автоматическая печать приостановлена.");
    await until("the notice", () => page.locator("kavitel-notice").count());
    assert.deepEqual(jobsWithCode("6300"), []);
    await assertPageUntouched(page);
    await page.close();
  } finally {
    await clickPause();
    await until("printing again", () => autoPrint() === true);
  }
});

// The extension reloads (as it does for an update) under an open page: the page keeps its labels
// and its assistant without being reloaded. A label right at the reload may wait in the page for
// the new scripts; one after it goes straight through them.
test("a page opened before the extension reloads still prints and keeps its assistant", async () => {
  const page = await openFixture();
  await page.evaluate(() => {
    window.configs = [];
    window.addEventListener("message", (event) => {
      if (event.data?.type === "KAVITEL_ASSISTANT_CONFIG_V1") window.configs.push(Boolean(event.data.config));
    });
  });
  await until("the assistant's settings", () => page.evaluate(() => window.configs.includes(true)));
  const { context, worker } = extension;
  const reloaded = context.waitForEvent("serviceworker");
  await worker.evaluate(() => setTimeout(() => chrome.runtime.reload(), 0));
  await call(page, MOVEMENT, { body: { articlePositions: [{ articleId: "6400", address: "4-4" }] } });
  extension.worker = await reloaded;
  await until("the label sent at the reload", () => jobsWithCode("6400").length === 1);
  await call(page, MOVEMENT, { body: { articlePositions: [{ articleId: "6500", address: "5-5" }] } });
  await until("the label sent after the reload", () => jobsWithCode("6500").length === 1);
  assert.deepEqual([...jobsWithCode("6400"), ...jobsWithCode("6500")].map((job) => job.value), ["4-4", "5-5"]);

  // The new scripts keep the assistant configured; the old ones no longer switch it off.
  const since = await page.evaluate(() => window.configs.length);
  await until("three pushes of the new scripts", () => page.evaluate((n) => window.configs.length >= n + 3, since));
  const pushed = await page.evaluate((n) => window.configs.slice(n), since);
  assert.ok(pushed.every(Boolean), JSON.stringify(pushed));
  assert.equal(await page.locator("kavitel-notice").count(), 0);
  await assertPageUntouched(page);
  await page.close();
});
