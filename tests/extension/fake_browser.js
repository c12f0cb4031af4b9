// The extension's worker in a context of its own with a mocked `chrome.*`: storage, native host,
// scripting, tabs and windows as plain data, alarms and notifications recorded, the bridge a
// function of the test. Everything the worker does is recorded.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const EXTENSION = path.join(__dirname, "../../extension");
const OZON = "https://ozon.test";
const ID = "abcdefghijklmnopabcdefghijklmnop";
// The application's version, which the build fills into the manifest.
const VERSION = process.env.KAVITEL_VERSION;
const TOKEN = "a".repeat(64);
const POPUP = `chrome-extension://${ID}/popup.html`;
const PAGE_FILES = {
  "ozon-parser.js": "__kavitelOzon", "assistant-core.js": "__kavitelAssistantCore",
  "ozon-voice.js": "__kavitelOzonVoice", "assistant.js": "__kavitelAssistant", "observe.js": "__kavitelObserver",
};

function source(name) {
  return fs.readFileSync(path.join(EXTENSION, name), "utf8").replaceAll("@OZON_ORIGIN@", OZON);
}

function listeners() {
  const list = [];
  return { list, addListener: (f) => list.push(f), removeListener: (f) => list.splice(list.indexOf(f), 1) };
}

// `bridge(path, init)` answers the worker's fetches as {status, body} or throws; `native()`
// answers the native host; `tabs` and `windows` are the browser's, changed in place; `scan(tab,
// message)` answers messages to tabs; `session` false leaves out session storage; `diskVersion`
// is the version of the manifest in the extension's folder; tabs whose ids are in `closedTabs`
// refuse scripts.
function startWorker({ bridge = () => ({ status: 200, body: {} }), native = () => undefined, stored = {},
  pageMarkers = [], tabs = [], windows = [{ id: 1, type: "normal" }], scan = () => undefined,
  session = true, diskVersion = VERSION, closedTabs = [] } = {}) {
  const storage = { ...stored };
  const sessionStorage = {};
  const record = { fetches: [], native: 0, injected: [], injections: [], badge: [], notifications: [], removed: [],
    created: [], reloaded: [], messages: [], focused: [], extensionReloads: 0, alarms: [] };
  let listener = null;
  let nextTab = 100;
  const markers = new Set(pageMarkers);
  const events = { alarm: listeners(), removed: listeners(), clicked: listeners(), button: listeners(),
    installed: listeners() };
  const find = (id) => tabs.find((t) => t.id === id);
  const copy = (value) => structuredClone(value);
  const area = (data) => ({
    setAccessLevel: async () => {},
    get: async (keys) => {
      if (keys === null || keys === undefined) return copy(data);
      return Object.fromEntries([keys].flat().filter((k) => k in data).map((k) => [k, copy(data[k])]));
    },
    set: async (values) => { Object.assign(data, copy(values)); },
    remove: async (key) => { delete data[key]; },
  });
  const chrome = {
    runtime: {
      id: ID,
      lastError: undefined,
      getURL: (name) => `chrome-extension://${ID}/${name}`,
      getManifest: () => JSON.parse(source("manifest.json").replace("@VERSION@", VERSION)),
      reload: () => { record.extensionReloads += 1; },
      onMessage: { addListener: (f) => { listener = f; } },
      onStartup: { addListener() {} },
      onInstalled: events.installed,
      sendNativeMessage(host, message, reply) {
        record.native += 1;
        Promise.resolve().then(() => reply(native(host, message)));
      },
    },
    storage: { local: area(storage), ...(session ? { session: area(sessionStorage) } : {}) },
    action: {
      setBadgeText: async ({ text }) => { record.badge.push(text); },
      setBadgeBackgroundColor: async () => {},
    },
    scripting: {
      async executeScript({ target, world, args, files }) {
        if (closedTabs.includes(target.tabId)) throw new Error("Cannot access contents of the page.");
        if (files) {
          record.injections.push(copy({ tab: target.tabId, frames: target.frameIds, world, files }));
          record.injected.push(...files);
          for (const file of files) markers.add(PAGE_FILES[file]);
          return [{}];
        }
        return [{ result: args[0].filter((name) => !markers.has(name)) }];
      },
    },
    tabs: {
      query: async () => copy(tabs),
      async get(id) {
        if (!find(id)) throw new Error("No tab with id: " + id);
        return copy(find(id));
      },
      async update(id, change) {
        const tab = find(id);
        if (!tab) throw new Error("No tab with id: " + id);
        Object.assign(tab, change);
        return copy(tab);
      },
      async create(properties) {
        const tab = { id: nextTab++, windowId: windows[0] ? windows[0].id : 1, status: "loading", ...properties };
        tabs.push(tab);
        record.created.push(copy(tab));
        return copy(tab);
      },
      async remove(id) {
        tabs.splice(tabs.indexOf(find(id)), 1);
        record.removed.push(id);
        for (const f of events.removed.list) f(id, { isWindowClosing: false, windowId: 1 });
      },
      async reload(id) { record.reloaded.push(id); },
      async sendMessage(id, message) {
        record.messages.push({ id, message });
        return scan(find(id), message);
      },
      onRemoved: events.removed,
    },
    windows: {
      getAll: async ({ windowTypes }) => windows.filter((w) => windowTypes.includes(w.type)),
      update: async (id, change) => { record.focused.push(id); return { id, ...change }; },
    },
    alarms: {
      get: async (name) => record.alarms.find((a) => a.name === name),
      create: async (name, info) => { record.alarms.push({ name, ...info }); },
      onAlarm: events.alarm,
    },
    notifications: {
      create: async (id, options) => { record.notifications.push({ id, ...copy(options) }); return id; },
      onClicked: events.clicked,
      onButtonClicked: events.button,
    },
  };
  const context = {
    chrome,
    console,
    URL,
    AbortController,
    structuredClone,
    setTimeout: (...a) => setTimeout(...a),
    clearTimeout: (...a) => clearTimeout(...a),
    async fetch(url, init) {
      if (url === chrome.runtime.getURL("manifest.json")) {
        return { status: 200, json: async () => ({ version: diskVersion }) };
      }
      record.fetches.push({ url, init });
      const answer = await bridge(new URL(url).pathname, init);
      return { status: answer.status, json: async () => answer.body };
    },
  };
  Object.defineProperty(context, "Date", { get: () => globalThis.Date });
  context.self = context;
  context.importScripts = (...names) => {
    for (const name of names) vm.runInContext(source(name), context, { filename: name });
  };
  vm.createContext(context);
  vm.runInContext(source("background.js"), context, { filename: "background.js" });
  const send = (message, sender = { id: ID, url: POPUP }) =>
    // The answer as the browser passes it on: JSON data of this realm.
    new Promise((resolve) => listener(message, sender, (a) => resolve(JSON.parse(JSON.stringify(a)))));
  const fire = (event, ...args) => { for (const f of events[event].list) f(...args); };
  return { send, storage, sessionStorage, record, polka: context.KavitelPolka, fire };
}

module.exports = { startWorker, source, OZON, ID, TOKEN, POPUP, EXTENSION };
