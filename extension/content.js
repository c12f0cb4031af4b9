// Relay between the page world and the extension's worker: label messages from the page become
// print requests, the page assistant's messages reach the worker and its configuration reaches
// the page. Any script of the page can post to the window, so every message is checked and the
// labels are limited per second. Failures show in a small notice on the page.
// When the extension reloads under an open page, this script loses its worker and the worker
// injects a new one (its successor), which announces itself: the old one then falls silent and
// hands over the labels that came while it waited, so none is lost and the page's assistant keeps
// the successor's configuration.
(function () {
  "use strict";
  if (globalThis.__kavitelRelay) return;
  globalThis.__kavitelRelay = true;
  const ORIGIN = window.location.origin;
  const LABEL_WINDOW_MS = 1000;
  const LABELS_PER_WINDOW = 50;
  const CONFIG_EVERY_MS = 2000;
  const VOICE_TEST_MS = 15000;
  const NOTICE_MS = 7000;
  const HANDOVER_MS = 10000;
  const HELD_MAX = 100;
  const RELAY = crypto.randomUUID(); // tells this script's own announcement from a successor's
  const CONTROL = /[\u0000-\u001f\u007f]/;
  const NO_LINK = "Откройте расширение и проверьте подключение.";
  const RELOADED = "Расширение обновилось. Перезагрузите страницу Ozon.";
  const NOTICE_STYLE = `
    .box { box-sizing: border-box; max-width: 310px; padding: 15px 19px; border-radius: 12px;
      background: #213b2f; color: #fff; box-shadow: 0 8px 24px rgba(0, 0, 0, 0.25);
      font: 13px/1.5 "Segoe UI", sans-serif; white-space: pre-wrap; overflow-wrap: anywhere; }`;

  // Rejects when the message cannot be delivered (the extension was reloaded under the page).
  function toWorker(message) {
    try {
      return Promise.resolve(chrome.runtime.sendMessage(message));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // The extension this script belongs to is gone (reloaded or removed) once its id is.
  const orphaned = () => !(globalThis.chrome && chrome.runtime && chrome.runtime.id);

  function toPage(message) {
    try {
      window.postMessage(message, ORIGIN);
    } catch {
      // A page that cannot take the message has nothing to do with it.
    }
  }

  // A closed shadow root keeps the page's styles and scripts away; the text is never markup.
  function notice(message) {
    const host = document.createElement("kavitel-notice");
    for (const [name, value] of [["all", "initial"], ["position", "fixed"], ["right", "20px"],
      ["bottom", "20px"], ["z-index", "2147483647"], ["display", "block"]]) {
      host.style.setProperty(name, value, "important");
    }
    const root = host.attachShadow({ mode: "closed" });
    const style = document.createElement("style");
    style.textContent = NOTICE_STYLE;
    const box = document.createElement("div");
    box.className = "box";
    box.textContent = "Кавител · " + message;
    root.append(style, box);
    (document.body || document.documentElement).append(host);
    setTimeout(() => host.remove(), NOTICE_MS);
  }

  function validText(value, max) {
    return typeof value === "string" && value.length >= 1 && value.length <= max && !CONTROL.test(value);
  }

  function validLabel(job) {
    return job !== null && typeof job === "object" && validText(job.value, 32) &&
      job.value.trim() !== "" && validText(job.code, 128) &&
      (job.profile === "ozon" || job.profile === "ozon_shelf");
  }

  let windowStart = Date.now();
  let windowCount = 0;

  function admitLabel() {
    const now = Date.now();
    if (now - windowStart > LABEL_WINDOW_MS) {
      windowStart = now;
      windowCount = 0;
    }
    windowCount += 1;
    return windowCount <= LABELS_PER_WINDOW;
  }

  // Orphaned: the successor relays what the page posts from now on. Labels that came before it
  // (the last 100) are posted again for it; when none comes in 10 s, the operator is told to
  // reload the page, and a successor that still comes gets them all the same.
  let retired = false;
  let successor = false;
  let held = [];
  let handoverTimer = null;

  function retire() {
    retired = true;
    clearInterval(configTimer);
  }

  function handOver() {
    clearTimeout(handoverTimer);
    handoverTimer = null;
    for (const job of held) toPage({ type: "KAVITEL_LABEL_V1", job });
    held = [];
  }

  function holdLabel(job) {
    if (successor) return;
    held.push({ value: job.value, code: job.code, profile: job.profile });
    held = held.slice(-HELD_MAX);
    if (handoverTimer !== null) return;
    handoverTimer = setTimeout(() => {
      handoverTimer = null;
      notice(RELOADED);
    }, HANDOVER_MS);
  }

  function relayLabel(job) {
    if (!validLabel(job) || !admitLabel()) return;
    if (retired) {
      holdLabel(job);
      return;
    }
    const request = { id: crypto.randomUUID(), value: job.value, code: job.code, source: "ozon",
      profile: job.profile, copies: 1 };
    toWorker({ type: "label", job: request }).then(
      (answer) => {
        if (answer && answer.ok === true) return;
        notice(answer && typeof answer.error === "string" && answer.error ? answer.error : NO_LINK);
      },
      () => {
        if (!orphaned()) {
          notice(RELOADED);
          return;
        }
        retire();
        holdLabel(job);
      },
    );
  }

  let pushing = false;

  // An orphaned script posts no configuration: its "none" would switch off the assistant that
  // the successor keeps configured.
  function pushConfig() {
    if (pushing || retired) return;
    pushing = true;
    toWorker({ type: "assistant-config" })
      .then((answer) => (answer && answer.ok === true && answer.config ? answer.config : null), () => null)
      .then((config) => {
        pushing = false;
        if (orphaned()) retire();
        else toPage({ type: "KAVITEL_ASSISTANT_CONFIG_V1", config });
      });
  }

  function forward(message) {
    if (!retired) toWorker(message).catch(() => {});
  }

  let voiceTest = null;

  function endVoiceTest(ok) {
    clearTimeout(voiceTest.timer);
    voiceTest.respond({ ok });
    voiceTest = null;
  }

  function startVoiceTest(respond) {
    if (voiceTest) {
      respond({ ok: false });
      return;
    }
    const request = crypto.randomUUID();
    voiceTest = { request, respond, timer: setTimeout(() => endVoiceTest(false), VOICE_TEST_MS) };
    toPage({ type: "KAVITEL_OZON_VOICE_TEST_V1", request });
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== ORIGIN) return;
    const data = event.data;
    if (data === null || typeof data !== "object" || typeof data.type !== "string") return;
    if (data.type === "KAVITEL_LABEL_V1") relayLabel(data.job);
    else if (data.type === "KAVITEL_RELAY_READY_V1" && data.relay !== RELAY) {
      successor = true;
      if (retired) handOver();
    }
    else if (data.type === "KAVITEL_ASSISTANT_READY_V1") pushConfig();
    else if (data.type === "KAVITEL_ASSISTANT_STATUS_V1") forward({ type: "assistant-status", status: data.status });
    else if (data.type === "KAVITEL_ASSISTANT_DIAGNOSTIC_V1") forward({ type: "assistant-diagnostic", diagnostic: data.diagnostic });
    else if (data.type === "KAVITEL_VOICE_STATE_V1") forward({ type: "voice-status", state: data.state });
    else if (data.type === "KAVITEL_OZON_VOICE_TEST_RESULT_V1" && voiceTest && data.request === voiceTest.request) {
      endVoiceTest(data.ok === true);
    }
  });

  chrome.runtime.onMessage.addListener((message, sender, respond) => {
    if (!sender || sender.id !== chrome.runtime.id || !message) return false;
    if (message.type === "assistant-report") toPage({ type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" });
    if (message.type !== "assistant-voice-test") return false;
    startVoiceTest(respond);
    return true;
  });

  toPage({ type: "KAVITEL_RELAY_READY_V1", relay: RELAY });
  const configTimer = setInterval(pushConfig, CONFIG_EVERY_MS);
  pushConfig();
  toWorker({ type: "assistant-attach" }).then(pushConfig, () => {});
})();
