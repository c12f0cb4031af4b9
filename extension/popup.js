// The popup: no state of its own. Every action is a message to the worker, then a refresh
// from the worker's "status" answer. Texts are always set as text, never as markup.
"use strict";

const $ = (id) => document.getElementById(id);
const ASSISTANT_DEFAULT = "Настройки в приложении → Ассистент Ozon";
const STATUS_MAX_AGE_MS = 120000;
const VOICE_TEXTS = {
  requested: "Готовим голос Ozon",
  queued: "Количество ожидает своей очереди",
  speaking: "Количество озвучивается голосом Ozon",
  ended: "Количество озвучено",
  error: "Не удалось озвучить количество в Ozon",
  unavailable: "Откройте выдачу заказов в Ozon для проверки голоса",
  cancelled: "Озвучивание отменено",
};

async function ask(message) {
  let answer;
  try {
    answer = await chrome.runtime.sendMessage(message);
  } catch {
    answer = undefined;
  }
  if (!answer || answer.ok !== true) {
    throw new Error(answer && typeof answer.error === "string" ? answer.error : "Нет ответа расширения.");
  }
  return answer;
}

function showError(text) {
  $("error").textContent = text;
  $("error").hidden = !text;
}

function assistantLine(state) {
  const diagnostic = state.assistantDiagnostic;
  const carriage = diagnostic && diagnostic.page === "carriage";
  if (carriage && diagnostic.tare_total > 0 && diagnostic.tare_allowed === 0) {
    return "Доступных для переноса тарников нет. Проверьте ограничения в Ozon.";
  }
  const status = state.assistantStatus;
  if (status && typeof status.message === "string" && Date.now() - status.at < STATUS_MAX_AGE_MS) {
    return status.message;
  }
  return ASSISTANT_DEFAULT;
}

function pendingRow(job) {
  const row = document.createElement("div");
  row.className = "row";
  const value = document.createElement("b");
  value.textContent = String(job.value);
  row.append(value);
  for (const [text, type] of [["Повторить", "retry"], ["Убрать", "discard"]]) {
    const button = document.createElement("button");
    button.className = "link";
    button.textContent = text;
    button.addEventListener("click", () => act(button, { type, id: job.id }));
    row.append(button);
  }
  return row;
}

function refreshPolka() {
  ask({ type: "polka-status" }).then(
    (answer) => {
      if (!answer.polka) return;
      const view = answer.polka;
      $("polka").textContent =
        String(view.message) + (view.active_count > 0 ? " · товаров: " + view.active_count : "");
    },
    () => {
      $("polka").textContent = "Обновите приложение Кавител для наблюдения за Полкой.";
    },
  );
}

async function refresh() {
  const state = await ask({ type: "status" });
  $("pairing").hidden = state.connected;
  $("connected").hidden = !state.connected;
  $("enabled").checked = state.enabled;
  if (state.error) showError(state.error);
  refreshPolka();
  $("assistant").textContent = assistantLine(state);
  $("voice").textContent = VOICE_TEXTS[state.voiceNativeState] || "";
  const desktop = state.desktop;
  $("status-text").textContent = !desktop
    ? "Приложение не на связи"
    : desktop.auto_print === true
      ? "Приложение на связи"
      : "Автопечать на паузе";
  $("dot").classList.toggle("amber", !desktop || desktop.auto_print !== true);
  $("printer").textContent = (desktop && desktop.printer) || "Выберите принтер в приложении";
  $("format").textContent = desktop ? `${desktop.width_mm} × ${desktop.height_mm} мм` : "—";
  const pending = Array.isArray(state.pending) ? state.pending : [];
  $("pending").replaceChildren(...pending.map(pendingRow));
  $("pending-section").hidden = pending.length === 0;
}

async function act(control, message, after) {
  control.disabled = true;
  showError("");
  try {
    const answer = message ? await ask(message) : null;
    if (after) await after(answer);
    await refresh();
  } catch (error) {
    showError(error.message);
  } finally {
    control.disabled = false;
  }
}

function bind(id, message, after) {
  $(id).addEventListener("click", () => act($(id), typeof message === "function" ? message() : message, after));
}

bind("pair", () => ({ type: "pair", code: $("code").value.trim() }));
bind("auto", { type: "auto-connect" });
bind("refresh", null);
bind("open", { type: "open" });
bind("polka-open", { type: "polka-open" });
bind("forget", { type: "forget" });
bind("voice-test", { type: "voice-test" });
bind("diagnostics", { type: "diagnostics" }, async (answer) => {
  await navigator.clipboard.writeText(JSON.stringify(answer.report, null, 2));
  $("result").textContent = "Скопировано. Можно отправить в поддержку: клиентских данных и ключей здесь нет.";
});
$("enabled").addEventListener("change", () =>
  act($("enabled"), { type: "toggle", enabled: $("enabled").checked }));
// Six characters at most, counted without white space: a pasted " 123456" keeps all its digits
// (a length limit on the field would cut it before any trimming).
$("code").addEventListener("input", () => {
  const field = $("code");
  const code = field.value.replace(/\s+/g, "").slice(0, 6);
  if (code !== field.value) field.value = code;
});
$("code").addEventListener("keydown", (event) => {
  if (event.key === "Enter") $("pair").click();
});

$("version").textContent = chrome.runtime.getManifest().version;
refresh().catch((error) => showError(error.message));
