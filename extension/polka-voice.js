// The shelf voice of the watch tab (page world): speaks the desktop's shelf prompt in the Ozon
// page's own voice before its deadline and reports whether it was spoken. Only prompts of the
// desktop's own shape are taken; anything else is ignored without an answer.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelPolkaVoice")) return;
  Object.defineProperty(window, "__kavitelPolkaVoice", { value: Object.freeze({}), writable: false });

  const UUID = /^[0-9a-f-]{36}$/;
  const BEGINNINGS =
    ["Новый товар на Ozon Полке.", "Напоминаю.", "Внимание.", "Срочно проверьте Ozon Полку."];
  const MAX_TEXT = 350;
  const MAX_AHEAD_MS = 60000;
  const READY_MS = 10000;
  const RETRY_MS = 250;
  const REMEMBERED = 100;
  const handled = [];
  let finder = null;

  function inWatchTab() {
    const path = location.pathname.endsWith("/") ? location.pathname.slice(0, -1) : location.pathname;
    return path === "/outbound/selection" &&
      new URLSearchParams(location.search).get("ozon_polka_watch") === "1";
  }

  function acceptable(message, now) {
    const request = message.request;
    if (typeof message.nonce !== "string" || !UUID.test(message.nonce)) return false;
    if (!request || typeof request !== "object") return false;
    if (typeof request.id !== "string" || !UUID.test(request.id)) return false;
    if (handled.includes(request.id)) return false;
    const text = request.text;
    if (typeof text !== "string" || Array.from(text).length > MAX_TEXT) return false;
    if (!BEGINNINGS.some((beginning) => text.startsWith(beginning))) return false;
    const deadline = request.expires_at * 1000;
    return typeof request.expires_at === "number" && Number.isFinite(deadline) &&
      now < deadline && deadline <= now + MAX_AHEAD_MS;
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The Ozon voice, looked for again while the page is still starting (the watch tab reloads
  // often, and a prompt may arrive before Ozon's application is there); none after 10 s.
  async function queue() {
    const voice = window.__kavitelOzonVoice;
    if (!voice || typeof voice.Bridge !== "function") return null;
    if (!finder) finder = new voice.Bridge();
    const end = Date.now() + READY_MS;
    while (Date.now() < end) {
      let timer;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), end - Date.now());
      });
      const found = await Promise.race([finder.ready(true), late]).finally(() => clearTimeout(timer));
      if (found) return found;
      if (Date.now() >= end) break;
      await sleep(Math.min(RETRY_MS, end - Date.now()));
    }
    return null;
  }

  async function speak(request, nonce) {
    let ok = false;
    try {
      const found = await queue();
      ok = Boolean(found) && (await found.announcement(request.text, request.expires_at * 1000)) === true;
    } catch {
      ok = false;
    }
    window.postMessage({ type: "KAVITEL_POLKA_SPOKEN_V1", id: request.id, nonce, ok }, location.origin);
  }

  window.addEventListener("message", (event) => {
    try {
      if (event.source !== window || event.origin !== location.origin) return;
      const message = event.data;
      if (!message || message.type !== "KAVITEL_POLKA_SPEAK_V1" || !inWatchTab()) return;
      if (!acceptable(message, Date.now())) return;
      handled.push(message.request.id);
      if (handled.length > REMEMBERED) handled.shift();
      speak(message.request, message.nonce);
    } catch {
      // Nothing may reach the Ozon page.
    }
  });
})();
