// The shelf monitor of the watch tab: sends the page's snapshot to the desktop through the
// worker when it changes (and at least every 15 s), fetches the desktop's voice prompts and
// hands them to the page voice. In any other Ozon tab it does nothing.
(function () {
  "use strict";
  if (globalThis.__kavitelPolkaMonitor) return;
  globalThis.__kavitelPolkaMonitor = true;
  const core = globalThis.KavitelPolkaCore;
  const parser = globalThis.KavitelPolkaParser;

  const RESEND_MS = 15000;
  const PULSE_MS = 5000;
  const SETTLE_MS = 400;
  const MAX_ITEMS = 500;

  let stopped = false;
  let scanning = false;
  let scanTimer = null;
  let lastSignature = "";
  let lastSent = -Infinity;
  let asking = false;
  let pending = null; // {id, nonce, expires}: the prompt handed to the page voice

  const inWatchTab = () => core.watched(location.href);

  function stop() {
    stopped = true;
    observer.disconnect();
    clearInterval(pulse);
    clearTimeout(scanTimer);
    window.removeEventListener("pageshow", onPageShow);
    window.removeEventListener("message", onWindowMessage);
    chrome.runtime.onMessage.removeListener(onRuntimeMessage);
  }

  // A runtime message to the worker; once the extension is reloaded or removed, the monitor
  // stops for good (its context can no longer reach the worker).
  async function ask(message) {
    try {
      return await chrome.runtime.sendMessage(message);
    } catch (error) {
      if (String(error && error.message).includes("Extension context invalidated")) stop();
      return undefined;
    }
  }

  // The snapshot as the desktop reads it: the counts and at most 500 rows of five keys.
  function payload(snapshot) {
    return {
      ready: snapshot.ready,
      pvz: snapshot.pvz,
      totalRows: snapshot.totalRows,
      pendingRows: snapshot.pendingRows,
      incompleteRows: snapshot.incompleteRows || 0,
      diagnostic: snapshot.diagnostic,
      items: snapshot.items.slice(0, MAX_ITEMS).map((row) => ({
        id: row.id,
        status: row.status,
        name: row.name,
        shelf: row.shelf,
        remainingSeconds: row.remainingSeconds,
      })),
    };
  }

  async function scan(force) {
    if (stopped || scanning || !inWatchTab()) return;
    scanning = true;
    try {
      const data = payload(parser.snapshot(document));
      const signature = JSON.stringify(data);
      const now = Date.now();
      if (!force && signature === lastSignature && now - lastSent < RESEND_MS) return;
      const answer = await ask({ type: "polka-snapshot", data });
      if (answer && answer.ok === true) {
        lastSignature = signature;
        lastSent = now;
      }
    } finally {
      scanning = false;
    }
  }

  async function askVoice() {
    if (pending && Date.now() >= pending.expires) pending = null;
    if (stopped || asking || pending || !inWatchTab()) return;
    asking = true;
    try {
      const answer = await ask({ type: "polka-voice-next" });
      const voice = answer && answer.ok === true ? answer.voice : null;
      if (!voice || typeof voice.id !== "string" || !Number.isFinite(voice.expires_at)) return;
      const nonce = crypto.randomUUID();
      pending = { id: voice.id, nonce, expires: voice.expires_at * 1000 };
      window.postMessage({ type: "KAVITEL_POLKA_SPEAK_V1", nonce, request: voice }, location.origin);
    } finally {
      asking = false;
    }
  }

  function onWindowMessage(event) {
    if (event.source !== window || event.origin !== location.origin) return;
    const message = event.data;
    if (!message || message.type !== "KAVITEL_POLKA_SPOKEN_V1" || !pending) return;
    if (message.id !== pending.id || message.nonce !== pending.nonce) return;
    if (typeof message.ok !== "boolean") return;
    pending = null;
    ask({ type: "polka-voice-result", data: { id: message.id, ok: message.ok } });
  }

  function onRuntimeMessage(message, sender, respond) {
    if (!message || message.type !== "polka-scan") return false;
    scan(true)
      .then(askVoice)
      .then(() => respond({ ok: true, speaking: asking || pending !== null }));
    return true;
  }

  function onPageShow() {
    scan(true);
  }

  // Changes come in bursts while the page renders; one scan follows the first by 400 ms.
  const observer = new MutationObserver(() => {
    if (stopped || scanTimer !== null || !inWatchTab()) return;
    scanTimer = setTimeout(() => {
      scanTimer = null;
      scan(false);
    }, SETTLE_MS);
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
  window.addEventListener("pageshow", onPageShow);
  window.addEventListener("message", onWindowMessage);
  chrome.runtime.onMessage.addListener(onRuntimeMessage);
  const pulse = setInterval(() => {
    scan(false);
    askVoice();
  }, PULSE_MS);
  scan(true);
  askVoice();
})();
