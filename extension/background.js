// The extension's background worker: the only part that talks to the desktop program, over
// its bridge with a bearer token, and to the native host that gives the token without the
// operator's help. Every other script reaches the program through messages to this worker.
"use strict";

importScripts("assistant-core.js");

const BRIDGE = "http://127.0.0.1:27391";
const OZON_ORIGIN = "@OZON_ORIGIN@";
const NATIVE_HOST = "kavitel.desktop";
const CLIENT_NAME = "Кавител · браузер";
const CALL_TIMEOUT_MS = 6000;
const NATIVE_INTERVAL_MS = 10000;
const CONFIG_TTL_MS = 750;
const PENDING_MAX = 100;
const BADGE_COLOR = "#a66b31";
const NO_LINK = "Нет связи с приложением Кавител. Запустите его на компьютере.";
const ATTACH_FAILED = "Не удалось запустить ассистент на странице Ozon.";
const PAGE_FILES = [
  ["__kavitelOzon", "ozon-parser.js"],
  ["__kavitelAssistantCore", "assistant-core.js"],
  ["__kavitelOzonVoice", "ozon-voice.js"],
  ["__kavitelAssistant", "assistant.js"],
  ["__kavitelObserver", "observe.js"],
];
const TAB_TYPES = new Set([
  "label", "assistant-config", "assistant-attach", "assistant-status", "assistant-diagnostic",
  "voice-status", "polka-snapshot", "polka-voice-next", "polka-voice-result",
]);
const SERIAL_TYPES = new Set(["label", "pair", "auto-connect", "toggle", "open", "forget",
  "discard", "retry"]);
const VOICE_STATES = new Set(["requested", "queued", "speaking", "ended", "cancelled",
  "unavailable", "error"]);
const ASSISTANT_STATES = new Set(["unavailable", "moving", "done", "error", "cancelled"]);

const storageReady = chrome.storage.local
  .setAccessLevel({ accessLevel: "TRUSTED_CONTEXTS" })
  .catch(() => {});

function failure(message, status) {
  const error = new Error(message);
  if (status !== undefined) error.status = status;
  return error;
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

async function readSettings() {
  await storageReady;
  const stored = await chrome.storage.local.get(null);
  return {
    ...stored,
    enabled: stored.enabled !== false,
    pending: Array.isArray(stored.pending) ? stored.pending : [],
  };
}

async function store(values) {
  await storageReady;
  await chrome.storage.local.set(values);
}

async function call(path, body, token) {
  await storageReady;
  const headers = { "X-Kavitel-Client": chrome.runtime.id };
  if (token) headers.Authorization = "Bearer " + token;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CALL_TIMEOUT_MS);
  let response;
  let answer;
  try {
    response = await fetch(BRIDGE + path, {
      method: body === undefined ? "GET" : "POST",
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: "no-store",
      credentials: "omit",
      signal: controller.signal,
    });
    answer = await response.json();
  } catch {
    throw failure(NO_LINK);
  } finally {
    clearTimeout(timer);
  }
  if (response.status < 200 || response.status > 299) {
    const text = answer && typeof answer.error === "string" ? answer.error : "";
    throw failure(text || "Приложение отклонило запрос.", response.status);
  }
  return answer;
}

// Worker memory: lost when the browser stops the worker.
let nativeRequest = null;
let lastNativeAttempt = -Infinity;
let assistantCache = null;
let assistantRequest = null;

function askNativeHost() {
  return new Promise((resolve) => {
    try {
      chrome.runtime.sendNativeMessage(NATIVE_HOST, { op: "connect" }, (reply) => {
        void chrome.runtime.lastError;
        resolve(reply);
      });
    } catch {
      resolve(undefined);
    }
  });
}

async function nativeConnect() {
  const reply = await askNativeHost();
  if (!reply || typeof reply.token !== "string" || !/^[0-9a-f]{64}$/.test(reply.token)) {
    const text = reply && typeof reply.error === "string" ? reply.error : "";
    throw failure(text || "Установите приложение Кавител на компьютер.");
  }
  await store({ token: reply.token, lastError: "" });
  assistantCache = null;
}

async function autoConnect(force) {
  const settings = await readSettings();
  if (settings.token && !force) return settings;
  if (!nativeRequest && (force || Date.now() - lastNativeAttempt > NATIVE_INTERVAL_MS)) {
    lastNativeAttempt = Date.now();
    nativeRequest = nativeConnect().finally(() => {
      nativeRequest = null;
    });
  }
  if (nativeRequest) await nativeRequest;
  return readSettings();
}

function setBadge(text) {
  chrome.action.setBadgeBackgroundColor({ color: BADGE_COLOR }).catch(() => {});
  chrome.action.setBadgeText({ text }).catch(() => {});
}

function hasControl(text) {
  return /[\u0000-\u001f\u007f]/.test(text);
}

function validJob(job) {
  if (!job || typeof job !== "object") return false;
  const { id, value, code, source, profile, copies } = job;
  if (typeof id !== "string" || id.length > 128 || hasControl(id)) return false;
  if (typeof value !== "string" || !value.trim() || [...value].length > 32 || hasControl(value)) {
    return false;
  }
  if (typeof code !== "string" || code.length > 128 || hasControl(code)) return false;
  if (!["ozon", "manual", "test"].includes(source)) return false;
  if (profile !== undefined && profile !== "ozon" && profile !== "ozon_shelf") return false;
  return Number.isInteger(copies) && copies >= 1 && copies <= 10;
}

async function send(job, remember = true) {
  if (!validJob(job)) throw failure("Некорректная этикетка.");
  let settings = await readSettings();
  if (!settings.token) settings = await autoConnect(false);
  if (!settings.token) throw failure("Запустите приложение Кавител на компьютере.");
  try {
    const answer = await call("/v1/print", job, settings.token);
    await store({ lastJob: { ...job, status: answer.status, at: Date.now() }, lastError: "" });
    setBadge("");
    return answer;
  } catch (error) {
    if (remember) {
      const current = await readSettings();
      const pending = current.pending.filter((entry) => entry.id !== job.id);
      pending.push({ ...job, failedAt: Date.now() });
      await store({ pending: pending.slice(-PENDING_MAX), lastError: error.message });
      setBadge("!");
    }
    throw error;
  }
}

async function retry(id) {
  const settings = await readSettings();
  const entry = settings.pending.find((job) => job.id === id);
  if (!entry) throw failure("Задание не найдено.");
  const { failedAt, ...job } = entry;
  const answer = await send(job, false);
  const current = await readSettings();
  await store({ pending: current.pending.filter((item) => item.id !== id) });
  return answer;
}

async function status() {
  let lastError = "";
  try {
    await autoConnect(false);
  } catch (error) {
    lastError = error.message;
  }
  let settings = await readSettings();
  let desktop = null;
  let error = "";
  if (settings.token) {
    try {
      desktop = await call("/v1/status", undefined, settings.token);
    } catch (first) {
      if (first.status === 401) {
        try {
          settings = await autoConnect(true);
          desktop = await call("/v1/status", undefined, settings.token);
        } catch (second) {
          error = second.message;
        }
      } else {
        error = first.message;
      }
    }
    settings = await readSettings();
  }
  return {
    connected: Boolean(settings.token),
    enabled: settings.enabled,
    pending: settings.pending,
    lastError: lastError || settings.lastError || "",
    lastJob: settings.lastJob,
    desktop,
    assistantStatus: settings.assistantStatus,
    assistantDiagnostic: settings.assistantDiagnostic,
    voiceNativeState: settings.voiceNativeState,
    error,
  };
}

async function pair(code) {
  if (typeof code !== "string" || !/^[0-9]{6}$/.test(code)) {
    throw failure("Введите 6 цифр из приложения.");
  }
  const answer = await call("/v1/pair", { code, name: CLIENT_NAME });
  await store({ token: answer.token, lastError: "" });
  assistantCache = null;
  setBadge("");
}

async function assistantConfig() {
  let settings = await readSettings();
  if (!settings.token) {
    try {
      settings = await autoConnect(false);
    } catch {
      return { enabled: false };
    }
    if (!settings.token) return { enabled: false };
  }
  if (assistantCache && Date.now() - assistantCache.at < CONFIG_TTL_MS) {
    return { enabled: true, config: assistantCache.config };
  }
  if (!assistantRequest) {
    assistantRequest = call("/v1/assistant", undefined, settings.token)
      .then((answer) => {
        // The bridge answers {"config": the settings}; the page takes the settings alone.
        const config = answer && typeof answer === "object" ? answer.config ?? null : null;
        assistantCache = { config, at: Date.now() };
        return config;
      })
      .finally(() => {
        assistantRequest = null;
      });
  }
  return { enabled: true, config: await assistantRequest };
}

async function probeMarkers(tabId) {
  const results = await chrome.scripting.executeScript({
    target: { tabId, frameIds: [0] },
    world: "MAIN",
    func: (names) => names.filter((name) => !Object.prototype.hasOwnProperty.call(window, name)),
    args: [PAGE_FILES.map(([marker]) => marker)],
  });
  const missing = results && results[0] && results[0].result;
  if (!Array.isArray(missing)) throw failure(ATTACH_FAILED);
  return missing;
}

async function attach(tabId) {
  let missing;
  try {
    missing = await probeMarkers(tabId);
  } catch {
    throw failure(ATTACH_FAILED);
  }
  const files = PAGE_FILES.filter(([marker]) => missing.includes(marker)).map(([, file]) => file);
  if (files.length) {
    try {
      await chrome.scripting.executeScript({
        target: { tabId, frameIds: [0] },
        world: "MAIN",
        files,
      });
      missing = await probeMarkers(tabId);
    } catch {
      throw failure(ATTACH_FAILED);
    }
    if (missing.length) throw failure(ATTACH_FAILED);
  }
  return { attached: true, restored: files.length > 0 };
}

async function activeOzonTab() {
  const tabs = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
  return tabs.find((tab) => tab.url && originOf(tab.url) === OZON_ORIGIN);
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function diagnostics() {
  const tab = await activeOzonTab();
  let attached = false;
  if (tab) {
    try {
      attached = (await attach(tab.id)).attached;
    } catch {
      attached = false;
    }
    try {
      await chrome.tabs.sendMessage(tab.id, { type: "assistant-report" }, { frameId: 0 });
    } catch {
      // The page may not answer; the stored diagnostic is reported then.
    }
    await wait(200);
  }
  const settings = await readSettings();
  let config = null;
  try {
    const lookup = await assistantConfig();
    if (lookup.enabled) config = lookup.config;
  } catch {
    config = null;
  }
  const core = self.__kavitelAssistantCore;
  const stored = settings.assistantDiagnostic;
  return {
    report: {
      extension_version: chrome.runtime.getManifest().version,
      page_attached: attached,
      app_connected: config !== null,
      config,
      page: stored ? core.cleanDiagnostic(stored) : null,
      page_age_seconds: stored && stored.at ? Math.round((Date.now() - stored.at) / 1000) : null,
      native_voice_state: settings.voiceNativeState || "not_requested",
    },
  };
}

async function voiceTest() {
  const lookup = await assistantConfig();
  if (!lookup.enabled) throw failure("Подключите расширение к приложению Кавител.");
  const tab = await activeOzonTab();
  if (!tab) throw failure("Откройте вкладку Турбо ПВЗ и нажмите проверку в ней.");
  await attach(tab.id);
  let answer;
  try {
    answer = await chrome.tabs.sendMessage(tab.id, { type: "assistant-voice-test" }, { frameId: 0 });
  } catch {
    answer = undefined;
  }
  if (!answer || answer.ok !== true) {
    throw failure("Откройте выдачу заказов в Ozon и попробуйте снова.");
  }
}

async function assistantStatus(value) {
  const ok =
    value && typeof value === "object" && ASSISTANT_STATES.has(value.state) &&
    Number.isSafeInteger(value.moved) && value.moved >= 0 && value.moved <= 100000 &&
    typeof value.message === "string" && value.message.length <= 200;
  if (!ok) throw failure("Некорректный статус ассистента.");
  await store({
    assistantStatus: { state: value.state, moved: value.moved, message: value.message, at: Date.now() },
  });
}

const handlers = {
  async label(message) {
    const settings = await readSettings();
    if (!settings.enabled) return { skipped: true };
    if (!message.job || message.job.source !== "ozon") throw failure("Некорректный источник.");
    return send(message.job);
  },
  status,
  async pair(message) {
    await pair(typeof message.code === "string" ? message.code : "");
  },
  async "auto-connect"() {
    await autoConnect(true);
  },
  async toggle(message) {
    await store({ enabled: Boolean(message.enabled) });
  },
  async open() {
    const settings = await autoConnect(false);
    return call("/v1/open", {}, settings.token);
  },
  async forget() {
    await storageReady;
    await chrome.storage.local.remove("token");
    assistantCache = null;
  },
  async discard(message) {
    const settings = await readSettings();
    await store({ pending: settings.pending.filter((job) => job.id !== message.id) });
  },
  retry: (message) => retry(message.id),
  "assistant-config": assistantConfig,
  "assistant-attach": (message, sender) => attach(sender.tab.id),
  "assistant-status": (message) => assistantStatus(message.status),
  async "assistant-diagnostic"(message) {
    const cleaned = self.__kavitelAssistantCore.cleanDiagnostic(message.diagnostic) || {};
    await store({ assistantDiagnostic: { ...cleaned, at: Date.now() } });
  },
  async "voice-status"(message) {
    if (!VOICE_STATES.has(message.state)) throw failure("Некорректный статус голоса.");
    await store({ voiceNativeState: message.state });
  },
  diagnostics,
  "voice-test": voiceTest,
  "polka-snapshot": (message, sender) => KavitelPolka.snapshot(message.data, sender),
  "polka-voice-next": (message, sender) => KavitelPolka.voiceNext(sender),
  "polka-voice-result": (message, sender) => KavitelPolka.voiceResult(message.data, sender),
  async "polka-status"() {
    return { polka: await KavitelPolka.status() };
  },
  async "polka-open"() {
    await KavitelPolka.open();
  },
};

function senderKind(sender) {
  if (!sender || sender.id !== chrome.runtime.id) return "";
  if (sender.url === chrome.runtime.getURL("popup.html")) return "popup";
  if (sender.tab && originOf(sender.url) === OZON_ORIGIN) return "tab";
  return "";
}

async function handle(message, sender) {
  const kind = senderKind(sender);
  const type = message && typeof message.type === "string" ? message.type : "";
  if (!kind || (kind === "tab" && !TAB_TYPES.has(type))) throw failure("Источник не разрешён.");
  const handler = Object.prototype.hasOwnProperty.call(handlers, type) ? handlers[type] : null;
  if (!handler) throw failure("Неизвестное действие.");
  return (await handler(message, sender)) || {};
}

// Print-type messages run one after another in arrival order; status checks never wait.
let serial = Promise.resolve();

function dispatch(message, sender) {
  const type = message && typeof message.type === "string" ? message.type : "";
  const serialized = SERIAL_TYPES.has(type) || !Object.prototype.hasOwnProperty.call(handlers, type);
  if (!serialized) return handle(message, sender);
  const run = serial.then(() => handle(message, sender));
  serial = run.catch(() => {});
  return run;
}

chrome.runtime.onMessage.addListener((message, sender, respond) => {
  dispatch(message, sender).then(
    (result) => respond({ ok: true, ...result }),
    (error) => respond({ ok: false, error: error.message }),
  );
  return true;
});

importScripts("polka-background.js");

function connectAtStart() {
  autoConnect(false)
    .catch(() => {})
    .then(() => KavitelPolka.start())
    .catch(() => {});
}

// Ozon tabs open while the extension was installed or reloaded hold no scripts of this instance
// (a reload leaves the old ones unable to reach this worker): each gets them now, in the
// manifest's order. A script that already runs in the tab skips itself.
async function attachOpenTabs() {
  const entries = chrome.runtime.getManifest().content_scripts || [];
  const tabs = (await chrome.tabs.query({})).filter((tab) => tab.url && originOf(tab.url) === OZON_ORIGIN);
  await Promise.all(tabs.map(async (tab) => {
    for (const entry of entries) {
      try {
        await chrome.scripting.executeScript({
          target: { tabId: tab.id, frameIds: [0] },
          world: entry.world || "ISOLATED",
          files: entry.js,
        });
      } catch {
        // A tab that takes no scripts now (discarded, an error page) gets them when it loads.
      }
    }
  }));
}

chrome.runtime.onStartup.addListener(connectAtStart);
chrome.runtime.onInstalled.addListener(() => {
  attachOpenTabs().catch(() => {});
  connectAtStart();
});
