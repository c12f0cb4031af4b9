// The popup in a jsdom window with a fake worker: what its lines show for the worker's state and
// what the code field keeps of what is typed or pasted into it.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { pageWindow, plain } = require("./page.js");

const HTML = fs.readFileSync(path.join(__dirname, "../../extension/popup.html"), "utf8");
const NO_TARE = "Доступных для переноса тарников нет. Проверьте ограничения в Ozon.";

// The popup with a worker whose "status" answer holds `state`; `sent` records every message.
async function popup(state = {}) {
  const sent = [];
  const chrome = {
    runtime: {
      getManifest: () => ({ version: "0.6.3" }),
      sendMessage: async (message) => {
        sent.push(message);
        if (message.type === "status") return { ok: true, connected: true, enabled: true, pending: [], ...state };
        return { ok: false, error: "Нет ответа." };
      },
    },
  };
  const window = pageWindow({
    url: "chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html",
    html: HTML.replace('<script src="popup.js"></script>', ""),
    scripts: ["popup.js"],
    prepare(window) {
      window.chrome = chrome;
    },
  });
  for (let turn = 0; turn < 5; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  return { window, $: (id) => window.document.getElementById(id), sent };
}

test("the tare line shows only for a carriage page with boxes of which none may move", async () => {
  const diagnostic = (page, total, allowed) => ({ page, tare_total: total, tare_allowed: allowed, at: Date.now() });
  const moving = { state: "moving", moved: 25, message: "Переносим тарные ящики…", at: Date.now() };
  const cases = [
    ["carriage, none allowed", { assistantDiagnostic: diagnostic("carriage", 3, 0) }, NO_TARE],
    ["carriage, some allowed", { assistantDiagnostic: diagnostic("carriage", 3, 1) }, "Настройки в приложении → Ассистент Ozon"],
    ["carriage, no boxes", { assistantDiagnostic: diagnostic("carriage", 0, 0) }, "Настройки в приложении → Ассистент Ozon"],
    ["giveout page", { assistantDiagnostic: diagnostic("giveout", 3, 0) }, "Настройки в приложении → Ассистент Ozon"],
    ["other page with a status", { assistantDiagnostic: diagnostic("other", 3, 0), assistantStatus: moving },
      "Переносим тарные ящики…"],
    ["status 2 minutes old", { assistantStatus: { ...moving, at: Date.now() - 120000 } },
      "Настройки в приложении → Ассистент Ozon"],
  ];
  for (const [name, state, line] of cases) {
    const { $ } = await popup(state);
    assert.equal($("assistant").textContent, line, name);
  }
});

test("the code field keeps six characters without white space, also from a paste", async () => {
  const { window, $, sent } = await popup({ connected: false });
  const field = $("code");
  for (const [typed, kept] of [[" 123456", "123456"], ["123456 ", "123456"], ["12 34 56", "123456"],
    ["1234567", "123456"], ["12345", "12345"]]) {
    field.value = typed;
    field.dispatchEvent(new window.Event("input"));
    assert.equal(field.value, kept, JSON.stringify(typed));
  }
  field.value = "\u00a0654321\t";
  field.dispatchEvent(new window.Event("input"));
  $("pair").click();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(plain(sent.find((message) => message.type === "pair")), { type: "pair", code: "654321" });
});

test("automatic printing is a switch that follows the worker's setting", async () => {
  for (const enabled of [true, false]) {
    const { $ } = await popup({ enabled });
    assert.equal($("enabled").getAttribute("role"), "switch");
    assert.equal($("enabled").checked, enabled);
  }
});
