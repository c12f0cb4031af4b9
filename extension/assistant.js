// The page assistant in the Ozon page: fills a formed carriage with its tare boxes, says how many
// items a customer has after the page spoke the cells, and puts the focus into the scanner input,
// as the operator's settings from the desktop program say. It only calls the page's own store
// action and voice service; it never sends requests to Ozon and never changes Ozon's values.
// Needs "assistant-core.js" and "ozon-voice.js" loaded before it.
(function () {
  "use strict";
  const core = window.__kavitelAssistantCore;
  const voice = window.__kavitelOzonVoice;
  if (!core || !voice || Object.prototype.hasOwnProperty.call(window, "__kavitelAssistant")) return;
  const { read } = core;
  // Set first, so that a second injection never hooks the page twice.
  Object.defineProperty(window, "__kavitelAssistant", {
    value: Object.freeze({ postings: (url, answer) => guard(postings)(url, answer) }),
    writable: false,
  });

  const STATIC_ORIGIN = "@OZON_STATIC_ORIGIN@";
  const ORIGIN = window.location.origin;
  const CONFIG_LIFETIME_MS = 15000;
  const FOCUS_WINDOW_MS = 30000;
  const TICK_MS = 1000;
  const MUTATION_DELAY_MS = 75;
  const DIAGNOSTIC_DELAY_MS = 150;
  const PACKET_LIFETIME_MS = 30000;
  const END_REPLAY_MS = 3000;
  const SNAPSHOTS = 4;
  const RECENT_ENDS = 100;
  const SCANNER_WORDS = ["сканир", "штрихкод", "штрих-код", "баркод"];
  const FOCUS_PATHS = ["/orders", "/receiving-v2/main", "/outbound"];

  // Hooks must never throw into the page.
  function guard(work) {
    return function (...args) {
      try {
        return work.apply(this, args);
      } catch {
        return undefined;
      }
    };
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const pageSession = () => core.sessionOf(window.location.pathname);

  function post(message) {
    try {
      window.postMessage(message, ORIGIN);
    } catch {
      // A message that cannot be posted is dropped.
    }
  }

  const state = {
    config: null,
    received: false,
    validUntil: 0,
    voiceState: "idle",
    lastStatus: "",
    lastDiagnostic: "",
    diagnosticTimer: null,
    mutationTimer: null,
    focusPending: true,
    focusUntil: Date.now() + FOCUS_WINDOW_MS,
  };

  // The count announcement's page state.
  const count = {
    latest: null,
    pending: null,
    scheduled: "",
    announced: "",
    generation: 0,
    snapshots: new Map(),
    recentEnds: [],
    activeAudio: new Set(),
    staleDom: "",
    preparedSignature: "",
    lastUrl: window.location.href,
    cards: new WeakMap(),
    nextCard: 1,
  };
  const counters = { postings_seen: 0, postings_accepted: 0, audio_loaded: 0, audio_copied: 0,
    audio_decoded: 0, audio_started: 0, audio_ended: 0, voice_requested: 0, dom_counts: 0, audio_unmatched: 0 };

  const bridge = new voice.Bridge();

  const configActive = () => state.config !== null && Date.now() < state.validUntil;
  const inForce = (setting) => configActive() && state.config[setting] === true;

  function validConfig(config) {
    return Boolean(config) && typeof config === "object" && typeof config.auto_tare === "boolean" &&
      typeof config.announce_count === "boolean" && typeof config.scanner_focus === "boolean" &&
      Number.isInteger(config.voice_pause_ms) && config.voice_pause_ms >= 100 && config.voice_pause_ms <= 1500;
  }

  function sendVoice(text) {
    state.voiceState = text;
    post({ type: "KAVITEL_VOICE_STATE_V1", state: text });
  }

  function sendStatus(status) {
    const text = JSON.stringify(status);
    if (text === state.lastStatus) return;
    state.lastStatus = text;
    post({ type: "KAVITEL_ASSISTANT_STATUS_V1", status });
    scheduleDiagnostic();
  }

  const runner = new core.TareRunner({
    href: () => window.location.href,
    store: () => core.findStore(document),
    enabled: () => inForce("auto_tare"),
    report: sendStatus,
  });

  // Scanner focus.

  function rendered(element) {
    return element.getClientRects().length > 0;
  }

  function editable(element) {
    return ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName) ||
      element.getAttribute("contenteditable") === "true";
  }

  function scannerInput(input) {
    const label = (input.getAttribute("placeholder") ?? input.getAttribute("aria-label") ?? "").toLowerCase();
    return !input.disabled && !input.readOnly && rendered(input) && SCANNER_WORDS.some((word) => label.includes(word));
  }

  function focusScanner() {
    if (!state.focusPending || !inForce("scanner_focus") || Date.now() >= state.focusUntil) return;
    const path = window.location.pathname;
    if (!document.hasFocus() || !(FOCUS_PATHS.includes(path) || pageSession())) return;
    const active = document.activeElement;
    if (active && active !== document.body && active !== document.documentElement &&
        (editable(active) || active.closest('[role="dialog"], dialog'))) return;
    if ([...document.querySelectorAll('dialog[open], [role="dialog"]')].some(rendered)) return;
    const inputs = [...document.querySelectorAll("input")].filter(scannerInput);
    if (inputs.length !== 1) return;
    inputs[0].focus({ preventScroll: true });
    state.focusPending = false;
  }

  // Diagnostics.

  function diagnostic() {
    const store = core.findStore(document);
    const right = read(store, "rightContent");
    const tare = Array.isArray(right) ? right.filter(core.isTare) : [];
    const lists = Array.isArray(right) && Array.isArray(read(store, "leftContent"));
    const latest = count.latest;
    return core.cleanDiagnostic({
      page: pageSession() ? "giveout" : runner.visit ? "carriage" : "other",
      config_received: state.received,
      config_active: configActive(),
      auto_tare: inForce("auto_tare"),
      announce_count: inForce("announce_count"),
      store_found: Boolean(store),
      giveout_store_found: Boolean(core.findStore(document, "give-out-store")),
      ozon_voice_ready: Boolean(bridge.queue),
      carriage_status: read(store, "lastItemInStack", "status"),
      loading: Boolean(store) && core.loading(store),
      tare_total: tare.length,
      tare_allowed: lists ? core.tareRows(store).length : 0,
      tare_sealed: tare.filter((row) => read(row, "locked") === true).length,
      tare_scan_required: tare.filter((row) => read(row, "isScanRequired") === true).length,
      tare_blocked: tare.filter((row) => read(row, "enablePutInContainer") !== true).length,
      tare_moved: runner.moved,
      voice_state: state.voiceState,
      count: latest ? latest.count : 0,
      shelves: latest ? latest.shelves : 0,
      ...counters,
    });
  }

  function sendDiagnostic(always) {
    const record = diagnostic();
    const text = JSON.stringify(record);
    if (!always && text === state.lastDiagnostic) return;
    state.lastDiagnostic = text;
    post({ type: "KAVITEL_ASSISTANT_DIAGNOSTIC_V1", diagnostic: record });
  }

  function scheduleDiagnostic() {
    if (state.diagnosticTimer !== null) return;
    state.diagnosticTimer = setTimeout(guard(() => {
      state.diagnosticTimer = null;
      sendDiagnostic(false);
    }), DIAGNOSTIC_DELAY_MS);
  }

  // The count announcement.

  // The cell label of a cell announcement's file, "*" for several cells, or null.
  function shelfAudio(text) {
    let url;
    try {
      url = new URL(text, window.location.href);
    } catch {
      return null;
    }
    if (url.origin !== ORIGIN && !(STATIC_ORIGIN && url.origin === STATIC_ORIGIN)) return null;
    let path;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      return null;
    }
    const match = /\/([^/]+)_(?:female|male)_[0-9]+(?:\.[0-9]+)?\.wav$/i.exec(path);
    if (!match) return null;
    if (/^[0-9]+(?:-[0-9]+)?$/.test(match[1])) return match[1];
    return match[1].toLowerCase() === "несколько ячеек" ? "*" : null;
  }

  function cellOfText(text) {
    if (typeof text !== "string") return null;
    if (/^[0-9]+(?:-[0-9]+)?$/.test(text)) return text;
    return text === "Несколько ячеек" || text === "несколько ячеек" ? "*" : null;
  }

  // The order cards now shown, by the serial number each got when first seen.
  function cardIdentity() {
    const numbers = [];
    for (const card of document.querySelectorAll('[data-testid="postingContentWrapper"]')) {
      if (!count.cards.has(card)) count.cards.set(card, count.nextCard++);
      numbers.push(count.cards.get(card));
    }
    return numbers.join(",");
  }

  function stopCount() {
    if (bridge.queue) bridge.queue.cancelCount();
  }

  function cancelAnnouncement() {
    count.generation += 1;
    count.pending = null;
    count.scheduled = "";
    stopCount();
  }

  function followUrl() {
    const href = window.location.href;
    if (href === count.lastUrl) return;
    const before = core.sessionOf(new URL(count.lastUrl).pathname);
    count.lastUrl = href;
    const session = pageSession();
    // A query change within the same customer's page keeps its pending speech.
    if (session !== before) {
      count.generation += 1;
      count.pending = null;
      count.latest = null;
      count.announced = "";
      count.scheduled = "";
      count.recentEnds = [];
      count.activeAudio.clear();
      stopCount();
      state.voiceState = "idle";
      count.staleDom = cardIdentity();
      const stored = session ? count.snapshots.get(session) : undefined;
      if (stored && Date.now() - stored.at < PACKET_LIFETIME_MS) count.latest = stored;
    }
    runner.reset();
    state.focusPending = true;
    state.focusUntil = Date.now() + FOCUS_WINDOW_MS;
    arm();
  }

  function packet(taken) {
    return { ...taken, signature: `${taken.session}:${taken.count}:${taken.shelves}`, at: Date.now(), failed: false };
  }

  function preload(taken) {
    const queue = bridge.queue;
    if (!queue || !inForce("announce_count") || taken.session !== pageSession() ||
        taken.signature === count.preparedSignature) return;
    count.preparedSignature = taken.signature;
    queue.preload(core.countText(taken.count, taken.shelves)).catch(() => undefined);
  }

  function arm() {
    const latest = count.latest;
    if (!latest || latest.failed || Date.now() - latest.at > PACKET_LIFETIME_MS) return;
    if (!inForce("announce_count") || latest.session !== pageSession()) return;
    if ((count.pending && count.pending.packet.signature === latest.signature) ||
        latest.signature === count.scheduled || latest.signature === count.announced) return;
    count.generation += 1;
    count.pending = { packet: latest, remaining: latest.shelves, ended: new Set() };
    state.voiceState = "waiting_shelf";
    preload(latest);
    // The cells may have been spoken before the count arrived.
    for (const end of [...count.recentEnds]) {
      if (end.session === latest.session && Date.now() - end.at < END_REPLAY_MS) endRule(end);
    }
  }

  function readPageCount() {
    if (!inForce("announce_count")) return;
    const identity = cardIdentity();
    if (!identity || identity === count.staleDom) return;
    const taken = core.pageCount(document, window.location.pathname);
    if (!taken) return;
    const fresh = packet(taken);
    if (count.latest && count.latest.signature === fresh.signature) return;
    count.latest = fresh;
    counters.dom_counts += 1;
    arm();
  }

  function postings(url, answer) {
    followUrl();
    counters.postings_seen += 1;
    const taken = core.postingSnapshot(url, answer);
    if (!taken) {
      scheduleDiagnostic();
      return;
    }
    counters.postings_accepted += 1;
    const fresh = packet(taken);
    count.snapshots.delete(fresh.session);
    count.snapshots.set(fresh.session, fresh);
    if (count.snapshots.size > SNAPSHOTS) count.snapshots.delete(count.snapshots.keys().next().value);
    if (fresh.session === pageSession()) count.latest = fresh;
    arm();
    scheduleDiagnostic();
  }

  function recordEnd(end) {
    followUrl();
    counters.audio_ended += 1;
    if (end.session !== pageSession()) return;
    count.recentEnds.push(end);
    if (count.recentEnds.length > RECENT_ENDS) count.recentEnds.shift();
    endRule(end);
    scheduleDiagnostic();
  }

  function endRule(end) {
    const armed = count.pending;
    if (!armed || end.session !== armed.packet.session || !end.countable || !inForce("announce_count")) return;
    if (end.shelf && armed.ended.has(end.shelf)) return;
    // An unclassified beep must not take a cell's place.
    if (!end.shelf && armed.packet.shelves > 1) return;
    if (end.shelf && end.shelf !== "*") {
      armed.ended.add(end.shelf);
      armed.remaining -= 1;
      if (armed.remaining > 0) return;
    }
    count.pending = null;
    count.scheduled = armed.packet.signature;
    state.voiceState = "pause";
    const pause = state.config.voice_pause_ms;
    announce(armed.packet, end, end.shelf ? pause : Math.max(350, pause)).catch(() => undefined);
  }

  // Waits until no watched audio plays and `quiet` ms passed since the session's last end.
  async function waitQuiet(session, end, quiet, valid) {
    while (valid()) {
      const ends = count.recentEnds.filter((recorded) => recorded.session === session);
      const last = ends.length ? ends[ends.length - 1] : end;
      const wait = Math.max(0, last.at + quiet - Date.now());
      if (!count.activeAudio.size && wait === 0) return;
      await sleep(Math.max(50, wait));
    }
  }

  async function announce(taken, end, quiet) {
    const generation = count.generation;
    const valid = () => generation === count.generation && inForce("announce_count") &&
      taken.session === pageSession();
    const queue = bridge.queue || await bridge.ready(true);
    if (!valid()) return;
    if (!queue) {
      taken.failed = true;
      count.scheduled = "";
      sendVoice("unavailable");
      return;
    }
    count.announced = taken.signature;
    counters.voice_requested += 1;
    sendVoice("queued");
    // Queued at once, so that Ozon's delayed payment or marking warning follows the count.
    const before = async () => {
      await waitQuiet(taken.session, end, quiet, valid);
      if (valid()) sendVoice("speaking");
    };
    let played;
    try {
      played = await queue.count(core.countText(taken.count, taken.shelves), before, valid);
    } catch {
      if (!valid()) return;
      count.scheduled = "";
      taken.failed = true;
      sendVoice("error");
      return;
    }
    if (!valid()) return;
    count.scheduled = "";
    sendVoice(played ? "ended" : "cancelled");
  }

  function prepareVoice() {
    const latest = count.latest;
    if (!latest || latest.failed || !inForce("announce_count")) return;
    bridge.ready(false).then(() => preload(latest), () => undefined);
  }

  // Audio observation: which cell a playing sound announces. Only references are remembered.

  const loadedBuffers = new WeakMap();
  const decodedAudio = new WeakMap();

  function rememberBuffer(buffer, url, counter) {
    if (buffer && typeof buffer === "object") {
      loadedBuffers.set(buffer, url);
      counters[counter] += 1;
    }
  }

  function rememberDecoded(decoded, url) {
    if (decoded && typeof decoded === "object") {
      decodedAudio.set(decoded, url);
      counters.audio_decoded += 1;
    }
  }

  function requestUrl(input) {
    return typeof input === "string" ? input : read(input, "url") ?? String(input);
  }

  function hookFetch() {
    const original = window.fetch;
    if (typeof original !== "function") return;
    window.fetch = function (...args) {
      const answer = original.apply(this, args);
      guard(() => {
        const url = requestUrl(args[0]);
        if (shelfAudio(url) === null) return;
        answer.then(guard((response) => {
          const arrayBuffer = response.arrayBuffer;
          response.arrayBuffer = function (...rest) {
            const buffer = arrayBuffer.apply(this, rest);
            buffer.then(guard((bytes) => rememberBuffer(bytes, url, "audio_loaded")), () => undefined);
            return buffer;
          };
        }), () => undefined);
      })();
      return answer;
    };
  }

  function hookXhr() {
    const prototype = read(window, "XMLHttpRequest", "prototype");
    const open = read(prototype, "open");
    if (typeof open !== "function") return;
    prototype.open = function (...args) {
      guard(() => {
        const url = String(args[1]);
        if (shelfAudio(url) === null) return;
        const request = this;
        request.addEventListener("load", guard(() => {
          if (request.responseType === "arraybuffer") rememberBuffer(request.response, url, "audio_loaded");
        }), { capture: true, once: true });
      })();
      return open.apply(this, args);
    };
  }

  // Ozon's voice service plays copies of its cached buffers, also on the first download.
  function hookSlice() {
    const slice = ArrayBuffer.prototype.slice;
    ArrayBuffer.prototype.slice = function (...args) {
      const copy = slice.apply(this, args);
      // Every slice of the page passes here: only a lookup, which never throws, unless the
      // buffer is one of the voice service's.
      const url = loadedBuffers.get(this);
      if (url !== undefined) guard(rememberBuffer)(copy, url, "audio_copied");
      return copy;
    };
  }

  function hookDecode() {
    const owners = new Set();
    for (const name of ["AudioContext", "webkitAudioContext"]) {
      let prototype = read(window, name, "prototype");
      while (prototype && !Object.prototype.hasOwnProperty.call(prototype, "decodeAudioData")) {
        prototype = Object.getPrototypeOf(prototype);
      }
      if (prototype) owners.add(prototype);
    }
    for (const prototype of owners) {
      const decode = prototype.decodeAudioData;
      prototype.decodeAudioData = function (buffer, success, failure, ...rest) {
        const url = guard(() => loadedBuffers.get(buffer))();
        if (url === undefined) return decode.call(this, buffer, success, failure, ...rest);
        const remembered = typeof success === "function" ? function (decoded) {
          guard(rememberDecoded)(decoded, url);
          return success.apply(this, arguments);
        } : success;
        const result = decode.call(this, buffer, remembered, failure, ...rest);
        guard(() => {
          if (result && typeof result.then === "function") {
            result.then(guard((decoded) => rememberDecoded(decoded, url)), () => undefined);
          }
        })();
        return result;
      };
    }
  }

  function classify(source) {
    const queue = bridge.queue;
    const service = read(queue, "service");
    const fromService = Boolean(service) && read(source, "context") === read(service, "audioContext");
    const current = fromService ? queue.current : null;
    const spoken = current && current.method === "playAudioByTextAndVoice" ? cellOfText(current.text) : null;
    const decodedUrl = decodedAudio.get(read(source, "buffer"));
    const shelf = (decodedUrl !== undefined ? shelfAudio(decodedUrl) : null) ?? spoken;
    const countable = !(fromService && (queue.countActive || (current && spoken === null)));
    return { shelf, countable };
  }

  function watchSource(source, { shelf, countable }) {
    const session = pageSession();
    if (!session || !(shelf || count.pending || core.pageCount(document, window.location.pathname))) return;
    counters.audio_started += 1;
    if (!shelf) counters.audio_unmatched += 1;
    count.activeAudio.add(source);
    source.addEventListener("ended", guard(() => {
      count.activeAudio.delete(source);
      readPageCount();
      recordEnd({ session, shelf, countable, at: Date.now() });
    }), { once: true });
  }

  function hookStart() {
    const prototype = read(window, "AudioBufferSourceNode", "prototype");
    const start = read(prototype, "start");
    if (typeof start !== "function") return;
    prototype.start = function (...args) {
      const found = guard(() => {
        followUrl();
        return classify(this);
      })();
      const result = start.apply(this, args);
      if (found) guard(watchSource)(this, found);
      return result;
    };
  }

  function watchMedia() {
    document.addEventListener("ended", guard((event) => {
      const element = event.target;
      if (!(element instanceof window.HTMLMediaElement)) return;
      const shelf = shelfAudio(element.currentSrc);
      if (shelf !== null) recordEnd({ session: pageSession(), shelf, countable: true, at: Date.now() });
    }), true);
  }

  // Configuration, ticks and messages.

  function takeConfig(config) {
    if (!validConfig(config)) {
      state.validUntil = 0;
      state.config = null;
      cancelAnnouncement();
      state.voiceState = "disabled";
      scheduleDiagnostic();
      return;
    }
    const before = state.config;
    if (before && !before.auto_tare && config.auto_tare) runner.reset();
    const announcing = before && before.announce_count;
    state.config = { auto_tare: config.auto_tare, announce_count: config.announce_count,
      scanner_focus: config.scanner_focus, voice_pause_ms: config.voice_pause_ms };
    state.received = true;
    state.validUntil = Date.now() + CONFIG_LIFETIME_MS;
    if (announcing && !config.announce_count) {
      sendVoice("cancelled");
      cancelAnnouncement();
    }
    arm();
    tick();
  }

  const tick = guard(() => {
    followUrl();
    readPageCount();
    prepareVoice();
    const filling = runner.tick();
    if (filling) filling.catch(() => undefined);
    focusScanner();
    scheduleDiagnostic();
  });

  async function voiceTest(request) {
    if (typeof request !== "string" || !/^[0-9a-f-]{36}$/.test(request) || !configActive()) return;
    let ok = false;
    try {
      const queue = await bridge.ready(true);
      const busy = pageSession() && (count.pending || count.scheduled || count.activeAudio.size);
      if (queue && !busy) {
        sendVoice("queued");
        ok = (await queue.count(core.countText(3), null, configActive)) === true;
      }
    } catch {
      ok = false;
    }
    sendVoice(ok ? "ended" : "unavailable");
    post({ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request, ok });
  }

  window.addEventListener("message", guard((event) => {
    if (event.source !== window || event.origin !== ORIGIN) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.type === "KAVITEL_ASSISTANT_CONFIG_V1") takeConfig(data.config);
    else if (data.type === "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1") {
      tick();
      sendDiagnostic(true);
    } else if (data.type === "KAVITEL_OZON_VOICE_TEST_V1") voiceTest(data.request).catch(() => undefined);
  }));

  // The application changes its address through the history, which emits no "popstate".
  for (const name of ["pushState", "replaceState"]) {
    const original = read(window, "history", name);
    if (typeof original !== "function") continue;
    window.history[name] = function (...args) {
      const result = original.apply(this, args);
      tick();
      return result;
    };
  }

  guard(() => {
    hookFetch();
    hookXhr();
    hookSlice();
    hookDecode();
    hookStart();
    watchMedia();
  })();

  window.addEventListener("popstate", tick);
  setInterval(tick, TICK_MS);
  new MutationObserver(guard(() => {
    if (state.mutationTimer !== null) return;
    state.mutationTimer = setTimeout(() => {
      state.mutationTimer = null;
      tick();
    }, MUTATION_DELAY_MS);
  })).observe(document, { childList: true, subtree: true, characterData: true });

  post({ type: "KAVITEL_ASSISTANT_READY_V1" });
  tick();
})();
