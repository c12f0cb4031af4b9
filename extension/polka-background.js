// The shelf watch in the worker: keeps one pinned watch tab of the Ozon outbound-selection page
// while the desktop's shelf assistant is on, reloads it at the desktop's poll interval, shows
// the desktop's latest shelf alert, passes the watch tab's messages on to the bridge, and
// reloads the extension when the program has written a new version of it.
"use strict";

const POLKA_ALARM = "kavitel-polka-watch";
const POLKA_NOTIFICATION = "kavitel-polka";
const WATCH_PATH = "/outbound/selection";
const WATCH_URL = OZON_ORIGIN + WATCH_PATH + "?ozon_polka_watch=1";
const ALERT_FRESH_MS = 120000;

function parsedOzonUrl(url) {
  try {
    const parsed = new URL(url);
    return parsed.origin === OZON_ORIGIN ? parsed : null;
  } catch {
    return null;
  }
}

function onSelectionPage(url) {
  const parsed = parsedOzonUrl(url);
  if (!parsed) return false;
  const path = parsed.pathname.endsWith("/") ? parsed.pathname.slice(0, -1) : parsed.pathname;
  return path === WATCH_PATH;
}

function markedUrl(url) {
  return onSelectionPage(url) && parsedOzonUrl(url).searchParams.get("ozon_polka_watch") === "1";
}

// Worker memory: lost when the browser stops the worker.
let polkaTick = null;
let polkaEnsure = Promise.resolve();
let lastRefresh = 0;
let watchTabInMemory;

const sessionStore = chrome.storage.session;

async function rememberedTab() {
  const id = sessionStore ? (await sessionStore.get("polkaWatchTab")).polkaWatchTab : watchTabInMemory;
  if (!Number.isInteger(id)) return null;
  return chrome.tabs.get(id).catch(() => null);
}

async function rememberTab(id) {
  if (sessionStore) await sessionStore.set({ polkaWatchTab: id });
  else watchTabInMemory = id;
}

async function polkaStatus() {
  let settings = await autoConnect(false);
  if (!settings.token) throw failure("Запустите приложение Кавител на компьютере.");
  try {
    return await call("/v1/polka", undefined, settings.token);
  } catch (error) {
    if (error.status !== 401) throw error;
    settings = await autoConnect(true);
    return call("/v1/polka", undefined, settings.token);
  }
}

async function hasNormalWindow() {
  const windows = await chrome.windows.getAll({ windowTypes: ["normal"] });
  return windows.length > 0;
}

async function keepTab(tab, force) {
  await rememberTab(tab.id);
  const update = { pinned: true, autoDiscardable: false };
  if (force) update.active = true;
  if (!markedUrl(tab.url) && (force || onSelectionPage(tab.url))) update.url = WATCH_URL;
  const kept = await chrome.tabs.update(tab.id, update);
  if (force) await chrome.windows.update(kept.windowId, { focused: true });
  return kept;
}

async function openTab(force) {
  if (!force && !(await hasNormalWindow())) return null;
  const tab = await chrome.tabs.create({ url: WATCH_URL, pinned: true, active: force });
  await rememberTab(tab.id);
  lastRefresh = Date.now();
  const kept = await chrome.tabs.update(tab.id, { pinned: true, autoDiscardable: false });
  if (force) await chrome.windows.update(kept.windowId, { focused: true });
  return kept;
}

// The one watch tab: the remembered one, else the first marked one; others marked are closed.
// A kept tab that shows another page (Ozon's login) is left there.
async function ensureTab(force, view) {
  const shown = view || (await polkaStatus());
  if (!shown.config || shown.config.enabled !== true) return null;
  const tabs = (await chrome.tabs.query({})).filter((tab) => onSelectionPage(tab.url));
  const marked = tabs.filter((tab) => markedUrl(tab.url));
  const keep = (await rememberedTab()) || marked[0] || null;
  for (const tab of marked) {
    if (!keep || tab.id !== keep.id) await chrome.tabs.remove(tab.id).catch(() => {});
  }
  return keep ? keepTab(keep, force) : openTab(force);
}

// Calls run one after another, so that an opening and a tick never make two tabs.
function ensureTabInTurn(force, view) {
  const run = polkaEnsure.then(() => ensureTab(force, view));
  polkaEnsure = run.catch(() => {});
  return run;
}

// A fresh scan of the page, and a reload at the desktop's poll interval unless it speaks.
async function refreshTab(tab, view) {
  let answer;
  try {
    answer = await chrome.tabs.sendMessage(tab.id, { type: "polka-scan" }, { frameId: 0 });
  } catch {
    answer = undefined;
  }
  if (answer && answer.speaking === true) return;
  const current = await chrome.tabs.get(tab.id).catch(() => null);
  if (!current || current.status === "loading") return;
  if (Date.now() - lastRefresh < view.config.poll_seconds * 1000) return;
  lastRefresh = Date.now();
  await chrome.tabs.reload(tab.id).catch(() => {});
}

async function showAlert(view) {
  const alert = view.latest_alert;
  if (!alert || !chrome.notifications) return;
  const settings = await readSettings();
  if (alert.id === settings.polkaLastAlert) return;
  await store({ polkaLastAlert: alert.id });
  if (!(Date.now() - alert.at * 1000 < ALERT_FRESH_MS)) return;
  await chrome.notifications.create(POLKA_NOTIFICATION, {
    type: "basic",
    iconUrl: "icons/128.png",
    title: String(alert.title),
    message: String(alert.message),
    priority: alert.urgent ? 2 : 1,
    silent: true,
    buttons: [{ title: "Открыть Ozon Полку" }],
  });
}

// The program rewrites the unpacked folder; a new version there reloads the extension. An
// extension loaded from elsewhere sees an unchanged manifest and never loops.
async function checkManifest() {
  let disk;
  try {
    const response = await fetch(chrome.runtime.getURL("manifest.json"), { cache: "no-store" });
    disk = await response.json();
  } catch {
    return;
  }
  if (disk && typeof disk.version === "string" && disk.version !== chrome.runtime.getManifest().version) {
    chrome.runtime.reload();
  }
}

async function runTick() {
  const view = await polkaStatus();
  const tab = await ensureTabInTurn(false, view).catch(() => null);
  if (tab && markedUrl(tab.url)) await refreshTab(tab, view);
  await showAlert(view);
  await checkManifest();
  return view;
}

// Page messages pass only from the watch tab's top frame.
function fromWatchTab(sender) {
  const url = sender && (markedUrl(sender.url) || (sender.tab && markedUrl(sender.tab.url)));
  return Boolean(url) && sender.frameId === 0;
}

async function passOn(sender, refusal, path, body) {
  if (!fromWatchTab(sender)) throw failure(refusal);
  const settings = await autoConnect(false);
  return call(path, body === undefined ? null : body, settings.token);
}

self.KavitelPolka = Object.freeze({
  async start() {
    if (!(await chrome.alarms.get(POLKA_ALARM))) {
      await chrome.alarms.create(POLKA_ALARM, { periodInMinutes: 0.5 });
    }
    return KavitelPolka.tick();
  },
  tick() {
    if (!polkaTick) {
      polkaTick = runTick().finally(() => {
        polkaTick = null;
      });
    }
    return polkaTick;
  },
  snapshot: (data, sender) =>
    passOn(sender, "Наблюдение доступно только отдельной вкладке Ozon Полки.", "/v1/polka/snapshot", data),
  voiceNext: (sender) =>
    passOn(sender, "Озвучка доступна только вкладке наблюдения.", "/v1/polka/voice/next", {}),
  voiceResult: (data, sender) =>
    passOn(sender, "Некорректный источник озвучки.", "/v1/polka/voice/result", data),
  open: () => ensureTabInTurn(true),
  status: polkaStatus,
});

const ignore = () => {};
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === POLKA_ALARM) KavitelPolka.tick().catch(ignore);
});
chrome.tabs.onRemoved.addListener((tabId, info) => {
  if (!info.isWindowClosing) KavitelPolka.tick().catch(ignore);
});
if (chrome.notifications) {
  const opened = (id) => {
    if (id === POLKA_NOTIFICATION) KavitelPolka.open().catch(ignore);
  };
  chrome.notifications.onClicked.addListener(opened);
  chrome.notifications.onButtonClicked.addListener(opened);
}
