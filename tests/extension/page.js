// A page for the extension's page-world scripts: a jsdom window on the fixture origins, the
// scripts run in its own context by `vm`, and its clock and timers taken from node's, so that
// `mock.timers` drives them.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { createRequire } = require("node:module");

const { JSDOM } = createRequire(path.join(__dirname, "../e2e/package.json"))("jsdom");

const EXTENSION = path.join(__dirname, "../../extension");
const OZON = "https://ozon.test";
const STATIC = "https://static.test";

function source(name) {
  return fs.readFileSync(path.join(EXTENSION, name), "utf8")
    .replaceAll("@OZON_ORIGIN@", OZON).replaceAll("@OZON_STATIC_ORIGIN@", STATIC);
}

// A window at `url` with `html`, `prepare(window)` run before the extension's `scripts`; a
// function among the scripts is called with the window in its turn.
function pageWindow({ url = OZON + "/", html = "", scripts = [], prepare = () => {} } = {}) {
  const dom = new JSDOM(html, { url, runScripts: "outside-only", pretendToBeVisual: true });
  const { window } = dom;
  for (const name of ["setTimeout", "clearTimeout", "setInterval", "clearInterval"]) {
    window[name] = (...args) => globalThis[name](...args);
  }
  window.Date.now = () => Date.now();
  prepare(window);
  const context = dom.getInternalVMContext();
  for (const script of scripts) {
    if (typeof script === "function") script(window);
    else vm.runInContext(source(script), context, { filename: script });
  }
  return window;
}

// Every test (and subtest) of the file on a mocked clock of its own.
function mockClock() {
  const { mock, beforeEach, afterEach } = require("node:test");
  beforeEach(() => {
    mock.timers.reset();
    mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_000_000 });
  });
  afterEach(() => mock.timers.reset());
}

// Values of the page's realm as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

// Lets promises and due timers run until `promise` settles, moving the mocked clock by `step`.
async function settle(mock, promise, step = 10, limit = 600000) {
  let done = false;
  const result = promise.then((value) => ({ value }), (error) => ({ error }));
  result.then(() => { done = true; });
  for (let spent = 0; ; spent += step) {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
    if (done) break;
    if (spent > limit) throw new Error("the promise did not settle");
    mock.timers.tick(step);
  }
  const { value, error } = await result;
  if (error) throw error;
  return value;
}

module.exports = { OZON, STATIC, source, pageWindow, mockClock, plain, settle };
