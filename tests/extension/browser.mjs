// The browser side of the extension's end-to-end tests (run by e2e.sh): the folders of the
// running program, and Chromium with the extension folder that program wrote loaded.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { after } from "node:test";

const require = createRequire(path.join(process.env.KAVITEL_NODE_MODULES, "package.json"));
const { chromium } = require("playwright-core");

export const work = process.env.KAVITEL_WORK;
export const data = path.join(work, "local", "Kavitel");
export const folder = path.join(data, "Ozon extension");
export const hostManifest = path.join(work, "config", "chromium", "NativeMessagingHosts", "kavitel.desktop.json");
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
  "--disable-features=DisableLoadExtensionCommandLineSwitch",
  `--disable-extensions-except=${folder}`, `--load-extension=${folder}`];

// Polls `check` until it gives a truthy value; the limit only guards against a hang.
export async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export function programReady() {
  return until("the program's files", () => fs.existsSync(path.join(folder, "manifest.json")) &&
    fs.existsSync(path.join(data, "Kavitel-Ozon-extension.zip")) && fs.existsSync(hostManifest));
}

export function extensionId() {
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8"));
  return host.allowed_origins[0].slice("chrome-extension://".length, -1);
}

const contexts = [];
after(async () => {
  for (const context of contexts) await context.close();
});

// A browser profile of its own; with the native host when `withHost`. Developer mode is on, as
// for an operator who loaded the folder: without it Chromium disables an unpacked extension
// that reloads itself (an update).
export async function browser(withHost) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kavitel-chromium-"));
  fs.mkdirSync(path.join(profile, "Default"));
  fs.writeFileSync(path.join(profile, "Default", "Preferences"),
    JSON.stringify({ extensions: { ui: { developer_mode: true } } }));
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

// A new page that records every page error and console error in `page.problems`.
export async function watchedPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") page.problems.push(message.text());
  });
  return page;
}

// A browser with the native host, once the extension holds the running program's token.
export async function connectedBrowser() {
  await programReady();
  const extension = await browser(true);
  await until("the token from the native host", () =>
    extension.worker.evaluate(async () => Boolean((await chrome.storage.local.get("token")).token)));
  return extension;
}
