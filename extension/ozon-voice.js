// The Ozon page's own speech service, found among the page's loaded modules and wrapped in one
// queue, so that the extension's phrases and the page's own play one after another in the voice,
// volume and speed the operator chose in Ozon. Needs "assistant-core.js" loaded before it.
(function () {
  "use strict";
  const core = window.__kavitelAssistantCore;
  if (!core || Object.prototype.hasOwnProperty.call(window, "__kavitelOzonVoice")) return;
  const { read } = core;

  const STATIC_ORIGIN = "@OZON_STATIC_ORIGIN@";
  // A newly created phrase may take seconds before Ozon's file server serves it.
  const PUBLISH_DELAYS = [0, 150, 350, 700, 1200, 1600, 2000];
  const PREPARE_TIMEOUT_MS = 10000;
  const MODULE_TIMEOUT_MS = 2500;
  const MAX_MODULES = 160;
  const INSPECTORS = 6;
  const DISCOVERY_GAP_MS = 1000;
  const CACHE_SIZE = 64;
  const SERVICE_FUNCTIONS = ["playAudioByTextAndVoice", "getVoice", "getVoiceSettings", "playSound",
    "tryToStopPrevPlay", "createUrlByCode", "createFile", "getVoiceEnum", "activate", "playAudio"];
  const MODULE_MARKERS = ["createUrlByCode", "preloadTextOrCreate", "playAudioByTextAndVoice", "saveFavoriteVoice"];
  const browserFetch = window.fetch;
  const queues = new WeakMap();

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function findNuxt(document) {
    for (const app of core.vueApps(document)) {
      const nuxt = core.nuxtOf(app);
      if (nuxt) return nuxt;
    }
    return null;
  }

  // A module the page loaded from its own origin or Ozon's static origin: ".../_nuxt/<name>.js".
  function moduleUrl(text, origin) {
    let url;
    try {
      url = new URL(text, origin);
    } catch {
      return "";
    }
    if (url.origin !== origin && !(STATIC_ORIGIN && url.origin === STATIC_ORIGIN)) return "";
    if (/[?#]/.test(url.href)) return "";
    return /\/_nuxt\/[A-Za-z0-9_-]{4,80}\.js$/.test(url.pathname) ? url.href : "";
  }

  function isService(value) {
    if (!value || typeof value !== "object") return false;
    for (const name of SERVICE_FUNCTIONS) if (typeof read(value, name) !== "function") return false;
    return typeof read(read(value, "encoder"), "encode") === "function" &&
      typeof read(read(value, "api"), "getFile") === "function" &&
      typeof read(read(value, "audioContext"), "decodeAudioData") === "function";
  }

  function notFound(error) {
    const status = read(error, "status") ?? read(read(error, "response"), "status");
    return status === 404 || /not found/i.test(String(read(error, "message") ?? error));
  }

  // A fresh address for each download of a new phrase, so that a refusal cached by the file
  // server or the browser is not served again.
  function freshUrl(text, attempt) {
    let url;
    try {
      url = new URL(text);
    } catch {
      return text;
    }
    if (!STATIC_ORIGIN || url.origin !== STATIC_ORIGIN || !url.pathname.endsWith(".wav") ||
        /[?#]/.test(url.href) || url.username || url.password) return text;
    url.searchParams.set("kavitel_refresh", `${Date.now()}-publish-${attempt}`);
    return url.href;
  }

  // Settles with the work, fails after `ms`, or gives null as soon as `active()` turns false.
  function race(work, ms, active) {
    return new Promise((resolve, reject) => {
      let check = null;
      const settle = (how, value) => {
        clearTimeout(timer);
        clearInterval(check);
        how(value);
      };
      const timer = setTimeout(() => settle(reject, new Error("Голос Ozon не успел подготовить фразу.")),
        Math.max(0, ms));
      if (active) check = setInterval(() => active() || settle(resolve, null), 50);
      work.then((value) => settle(resolve, value), (error) => settle(reject, error));
    });
  }

  class NativeQueue {
    constructor(service) {
      const existing = queues.get(service);
      if (existing) return existing;
      queues.set(service, this);
      this.service = service;
      this.chain = Promise.resolve();
      this.countActive = false;
      this.current = null;
      this.cache = new Map();
      this.playText = service.playAudioByTextAndVoice;
      this.playSound = service.playSound;
      const queue = this;
      service.playAudioByTextAndVoice = function (...args) {
        return queue.call("playAudioByTextAndVoice", args[0], () => queue.playText.apply(this, args));
      };
      service.playSound = function (...args) {
        return queue.call("playSound", args[0], () => queue.playSound.apply(this, args));
      };
    }

    // Tasks run strictly in order; a failing one does not stop those after it.
    enqueue(task) {
      const result = this.chain.then(task);
      this.chain = result.then(() => undefined, () => undefined);
      return result;
    }

    call(method, text, original) {
      return this.enqueue(async () => {
        this.current = { method, text };
        try {
          return await original();
        } finally {
          this.current = null;
        }
      });
    }

    async prepare(text) {
      const service = this.service;
      const [voice, settings] = await Promise.all([service.getVoice(), service.getVoiceSettings()]);
      const speed = read(settings, "speed") ?? 1;
      const key = `${text}:${read(voice, "code")}:${speed}`;
      let preparation = this.cache.get(key);
      if (preparation) {
        this.cache.delete(key);
      } else {
        preparation = this.download(text, voice, speed).then((audio) => ({ audio, settings }));
        preparation.catch(() => {
          if (this.cache.get(key) === preparation) this.cache.delete(key);
        });
      }
      this.cache.set(key, preparation);
      if (this.cache.size > CACHE_SIZE) this.cache.delete(this.cache.keys().next().value);
      return preparation;
    }

    async download(text, voice, speed) {
      const service = this.service;
      const code = await service.encoder.encode(text);
      const url = await service.createUrlByCode(code, voice, speed);
      let bytes;
      try {
        bytes = await service.api.getFile(url);
      } catch (error) {
        if (!notFound(error)) throw error;
        // The rounded percent: 1.15 × 100 is 114.99999999999999.
        await service.createFile({ code, text, speed: "X" + Math.round(speed * 100),
          voice: service.getVoiceEnum(voice) });
        bytes = await this.published(url);
      }
      return service.audioContext.decodeAudioData(bytes);
    }

    // The creation request is never repeated; only the download is.
    async published(url) {
      for (let attempt = 0; ; attempt += 1) {
        await sleep(PUBLISH_DELAYS[attempt]);
        try {
          return await this.service.api.getFile(freshUrl(url, attempt));
        } catch (error) {
          if (!notFound(error) || attempt === PUBLISH_DELAYS.length - 1) throw error;
        }
      }
    }

    preload(text) {
      return this.prepare(text);
    }

    // Plays a count phrase after `before()` settles, unless `active()` turned false meanwhile.
    count(text, before, active) {
      return this.enqueue(async () => {
        if (before) await before();
        if (!active()) return false;
        const prepared = await race(this.prepare(text), PREPARE_TIMEOUT_MS, active);
        if (!prepared || !active()) return false;
        this.countActive = true;
        try {
          await this.service.activate();
          if (!active()) return false;
          await this.service.playAudio(prepared.audio, prepared.settings);
        } finally {
          this.countActive = false;
        }
        return true;
      });
    }

    cancelCount() {
      if (this.countActive) this.service.tryToStopPrevPlay();
    }

    // A reminder that ends at least 1000 ms before `expiresAt`, or fails without sound.
    announcement(text, expiresAt) {
      return this.enqueue(async () => {
        if (Date.now() >= expiresAt - 1500) throw new Error("Напоминание устарело.");
        const prepared = await race(this.prepare(text),
          Math.min(PREPARE_TIMEOUT_MS, expiresAt - Date.now() - 1500));
        const duration = read(prepared.audio, "duration");
        const seconds = typeof duration === "number" && Number.isFinite(duration) ? duration : 10;
        const fits = () => Date.now() + seconds * 1000 + 1500 < expiresAt;
        if (!fits()) throw new Error("Напоминание не успеет прозвучать.");
        const service = this.service;
        await service.activate();
        if (read(service.audioContext, "state") !== "running") throw new Error("Звук в Ozon выключен.");
        if (!fits()) throw new Error("Напоминание не успеет прозвучать.");
        let playing = true;
        const stop = setTimeout(() => playing && service.tryToStopPrevPlay(),
          Math.max(1, expiresAt - Date.now() - 1000));
        try {
          await service.playAudio(prepared.audio, prepared.settings);
        } finally {
          playing = false;
          clearTimeout(stop);
        }
        return true;
      });
    }
  }

  // Finds the voice service among the modules the page already loaded; several finders on one
  // page share the service's one queue.
  class Bridge {
    constructor({ document = window.document, performance = window.performance,
      origin = window.location.origin, fetch = browserFetch, load = (url) => import(url) } = {}) {
      Object.assign(this, { document, performance, origin, fetch, load });
      this.queue = null;
      this.discovery = null;
      this.seen = new Set();
      this.lastDiscovery = -Infinity;
    }

    ready(force) {
      if (this.queue) return Promise.resolve(this.queue);
      if (this.discovery) return this.discovery;
      const now = Date.now();
      if (!force && now - this.lastDiscovery < DISCOVERY_GAP_MS) return Promise.resolve(null);
      this.lastDiscovery = now;
      this.discovery = this.discover().catch(() => null).then((queue) => {
        this.discovery = null;
        if (queue) this.queue = queue;
        return queue;
      });
      return this.discovery;
    }

    candidates() {
      const found = [];
      for (const script of this.document.querySelectorAll("script[src]")) found.push(script.src);
      for (const link of this.document.querySelectorAll("link[rel~='modulepreload'][href]")) found.push(link.href);
      for (const entry of this.performance.getEntriesByType("resource")) found.push(entry.name);
      const urls = new Set();
      for (const text of found) {
        const url = moduleUrl(text, this.origin);
        if (url && !this.seen.has(url)) urls.add(url);
      }
      return [...urls].reverse().slice(0, MAX_MODULES);
    }

    async discover() {
      const nuxt = findNuxt(this.document);
      if (!nuxt) return null;
      const urls = this.candidates();
      let queue = null;
      const inspector = async () => {
        while (!queue && urls.length) {
          const url = urls.shift();
          try {
            const found = await this.inspect(url, nuxt);
            if (found && !queue) queue = found;
          } catch {
            // A module that cannot be read or run is skipped.
          }
        }
      };
      await Promise.all(Array.from({ length: INSPECTORS }, inspector));
      return queue;
    }

    async inspect(url, nuxt) {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), MODULE_TIMEOUT_MS);
      let text;
      try {
        const answer = await this.fetch.call(window, url,
          { cache: "force-cache", credentials: "omit", signal: abort.signal });
        if (!answer.ok) return null;
        text = await answer.text();
      } finally {
        clearTimeout(timer);
      }
      if (!MODULE_MARKERS.every((marker) => text.includes(marker))) {
        this.seen.add(url);
        return null;
      }
      const module = await this.load(url);
      for (const key of Object.keys(module)) {
        const exported = module[key];
        if (typeof exported !== "function") continue;
        const source = Function.prototype.toString.call(exported);
        if (!source.includes("playShelf") || !source.includes("instance")) continue;
        let instance;
        try {
          instance = read(nuxt.runWithContext(() => exported()), "instance");
        } catch {
          continue;
        }
        if (isService(instance)) {
          this.seen.add(url);
          return new NativeQueue(instance);
        }
      }
      return null;
    }
  }

  Object.defineProperty(window, "__kavitelOzonVoice", {
    value: Object.freeze({ findNuxt, moduleUrl, isService, NativeQueue, Bridge }),
    writable: false,
  });
})();
