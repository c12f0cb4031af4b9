// The page assistant's rules without timers or messages: the Ozon page's framework objects, the
// carriage and its tare boxes, the transfer runner, the giveout count and the diagnostic record.
// Loaded in the page and in the worker, which cleans stored diagnostics with `cleanDiagnostic`.
(function (scope) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(scope, "__kavitelAssistantCore")) return;

  const OZON_ORIGIN = "@OZON_ORIGIN@";
  const BATCH = 25;

  // The property names under which Vue 3, Pinia and Nuxt expose their objects; the only place
  // that knows them.
  const VUE_APP = "__vue_app__";
  const VUE_CONTEXT = "_context";
  const VUE_VNODE = "_vnode";
  const VUE_APP_CONTEXT = "appContext";
  const VUE_COMPONENT = "component";
  const VUE_PARENT = "__vueParentComponent";
  const VUE_CONFIG = "config";
  const VUE_GLOBALS = "globalProperties";
  const VUE_PROVIDES = "provides";
  const PINIA_GLOBAL = "$pinia";
  const PINIA_REGISTRY = "_s";
  const NUXT_GLOBAL = "$nuxt";
  const NUXT_RUN = "runWithContext";

  // Reads a property of a page object, whose getters may throw.
  function read(object, ...keys) {
    try {
      for (const key of keys) object = object == null ? undefined : object[key];
      return object;
    } catch {
      return undefined;
    }
  }

  function mountElement(document) {
    return read(document, "getElementById") ? document.getElementById("__nuxt") : null;
  }

  // The Vue applications reachable from the page's mount element.
  function vueApps(document) {
    const root = mountElement(document);
    if (!root) return [];
    return [read(root, VUE_APP), read(root, VUE_VNODE, VUE_APP_CONTEXT, "app"),
      read(root, VUE_VNODE, VUE_COMPONENT, VUE_APP_CONTEXT, "app"),
      read(root, VUE_PARENT, VUE_APP_CONTEXT, "app")].filter(Boolean);
  }

  // The Nuxt application of a Vue application, held directly or among its global properties.
  function nuxtOf(app) {
    for (const nuxt of [read(app, NUXT_GLOBAL), read(app, VUE_CONFIG, VUE_GLOBALS, NUXT_GLOBAL)]) {
      if (typeof read(nuxt, NUXT_RUN) === "function") return nuxt;
    }
    return null;
  }

  function registryOf(pinia) {
    const registry = read(pinia, PINIA_REGISTRY);
    return registry instanceof Map || (registry && typeof registry.get === "function" &&
      typeof registry.has === "function") ? registry : null;
  }

  // The Pinia store of that name, through the application contexts in the page's order.
  function findStore(document, name = "outbound-store") {
    const root = mountElement(document);
    if (!root) return null;
    const contexts = [read(root, VUE_APP, VUE_CONTEXT), read(root, VUE_APP),
      read(root, VUE_VNODE, VUE_APP_CONTEXT), read(root, VUE_VNODE, VUE_COMPONENT, VUE_APP_CONTEXT),
      read(root, VUE_PARENT, VUE_APP_CONTEXT), read(document, "body", VUE_APP)];
    for (const context of contexts) {
      if (!context) continue;
      const registries = [registryOf(read(context, VUE_CONFIG, VUE_GLOBALS, PINIA_GLOBAL))];
      const provides = read(context, VUE_PROVIDES);
      if (provides && typeof provides === "object") {
        try {
          for (const key of Reflect.ownKeys(provides)) registries.push(registryOf(read(provides, key)));
        } catch {
          // A proxy that refuses to list its keys provides nothing.
        }
      }
      for (const registry of registries) {
        try {
          if (registry && registry.has(name)) return registry.get(name);
        } catch {
          // Unreadable registries are passed over.
        }
      }
    }
    return null;
  }

  // Ids stay texts: Ozon's 18-digit ids exceed the safe integer range.
  function itemId(value) {
    const text = typeof value === "string" ? value : Number.isInteger(value) ? String(value) : "";
    return /^[1-9][0-9]{0,19}$/.test(text) ? text : null;
  }

  function pageUrl(href) {
    try {
      return new URL(href);
    } catch {
      return null;
    }
  }

  // The carriage id of an outbound carriage page, or the empty text.
  function visitOf(href) {
    const url = pageUrl(href);
    if (!url || url.pathname !== "/outbound" || url.searchParams.get("type") !== "carriage") return "";
    return url.searchParams.get("id") ?? "";
  }

  function loading(store) {
    return Boolean(read(store, "getLoadingLeft")) || Boolean(read(store, "getLoadingRight"));
  }

  // The id of the carriage open on the page when the store holds it ready for filling.
  function carriage(href, store) {
    const id = itemId(visitOf(href));
    const last = read(store, "lastItemInStack");
    if (!id || !last || itemId(read(last, "id")) !== id) return null;
    if (read(last, "type") !== "carriage" || read(last, "status") !== "Formed") return null;
    if (read(last, "locked") !== false || read(last, "isRouteActive") === false) return null;
    if (typeof read(store, "moveToAnotherSide") !== "function") return null;
    return Array.isArray(read(store, "leftContent")) && Array.isArray(read(store, "rightContent")) ? id : null;
  }

  function isTare(row) {
    return read(row, "type") === "articleBoxTare";
  }

  // Tare boxes of the right-hand list that Ozon lets into the carriage without a scan. A sealed
  // box may enter too.
  function tareRows(store) {
    const inside = new Set(read(store, "leftContent").map((row) => itemId(read(row, "id"))));
    return read(store, "rightContent").filter((row) => isTare(row) &&
      read(row, "enablePutInContainer") === true && read(row, "isScanRequired") !== true &&
      itemId(read(row, "id")) !== null && !inside.has(itemId(read(row, "id"))));
  }

  // Moves the eligible tare boxes of the carriage open on the page into it, in batches, through
  // the page's own store action, and checks each batch in the page's state. `report` receives
  // {state, moved, message}.
  class TareRunner {
    constructor({ href, store, enabled, report }) {
      Object.assign(this, { href, store, enabled, report });
      this.running = false;
      this.epoch = 0;
      this.reset();
    }

    reset() {
      this.epoch += 1;
      this.visit = "";
      this.completed = false;
      this.attempted = new Set();
      this.moved = 0;
    }

    fresh(store) {
      return tareRows(store).filter((row) => !this.attempted.has(itemId(read(row, "id"))));
    }

    // Returns the batch loop's promise when one starts.
    tick() {
      const visit = visitOf(this.href());
      if (visit !== this.visit) {
        this.reset();
        this.visit = visit;
      }
      if (!visit || this.running || this.completed || !this.enabled()) return null;
      const store = this.store();
      if (!store || loading(store)) return null;
      if (carriage(this.href(), store) !== visit) {
        this.report({ state: "unavailable", moved: 0, message: "Откройте перевозку в статусе «Формируется»." });
        return null;
      }
      if (!this.fresh(store).length) return null;
      this.running = true;
      return this.fill(store, visit, this.epoch).finally(() => {
        this.running = false;
      });
    }

    async fill(store, visit, epoch) {
      const active = () => epoch === this.epoch && this.enabled() && this.store() === store &&
        carriage(this.href(), store) === visit;
      let moved = this.moved;
      const finish = (state, message, completed) => {
        if (epoch === this.epoch) {
          this.moved = moved;
          if (completed) this.completed = true;
        }
        this.report({ state, moved, message });
      };
      try {
        while (active()) {
          const batch = this.fresh(store).slice(0, BATCH).map((row) => row.id);
          if (!batch.length) break;
          for (const id of batch) this.attempted.add(itemId(id));
          this.report({ state: "moving", moved, message: "Переносим тарные ящики…" });
          await store.moveToAnotherSide({ to: store.lastItemInStack.id, articleListIds: batch });
          if (!active()) break;
          // Ozon's action may swallow an API error: the page's state tells what was moved.
          const inside = new Set(store.leftContent.map((row) => itemId(read(row, "id"))));
          const accepted = batch.filter((id) => inside.has(itemId(id))).length;
          moved += accepted;
          if (accepted < batch.length) {
            finish("error", `Перенесено: ${moved}. Остальные ящики проверьте в Ozon.`, true);
            return;
          }
        }
        if (active()) finish("done", `Тарных ящиков перенесено: ${moved}`, false);
        else finish("cancelled", `Перенос остановлен. Перенесено: ${moved}`, false);
      } catch {
        finish("error", `Перенесено: ${moved}. Проверьте перевозку в Ozon.`, true);
      }
    }
  }

  // The giveout session id of a page path, or null.
  function sessionOf(path) {
    const match = /^\/orders\/(?:session|session-new)\/([0-9]{1,20})\/?$/.exec(String(path));
    return match ? match[1] : null;
  }

  // The count of items ready for giveout from the page's own postings answer.
  function postingSnapshot(url, answer) {
    let parsed;
    try {
      parsed = new URL(url, OZON_ORIGIN);
    } catch {
      return null;
    }
    if (parsed.origin !== OZON_ORIGIN || parsed.pathname !== "/api2/giveout/Postings") return null;
    const session = parsed.searchParams.get("sessionId");
    if (!/^[0-9]{1,20}$/.test(session ?? "")) return null;
    const postings = read(answer, "postings");
    const shelves = read(answer, "postingsShelves");
    if (!Array.isArray(postings) || postings.length > 5000) return null;
    if (!Array.isArray(shelves) || shelves.length < 1 || shelves.length > 100) return null;
    const count = postings.filter((posting) => read(posting, "pvzState") === "ReadyToGiveout").length;
    return count ? { session, count, shelves: shelves.length } : null;
  }

  // The same from Ozon's visible total, when the API answer was missed.
  function pageCount(document, path) {
    const session = sessionOf(path);
    if (!session || !document.querySelector('[data-testid="giveOutActionButton"]')) return null;
    const totals = [];
    for (const element of document.querySelectorAll('[class*="ozi__text-view__headline-h3"]')) {
      const match = /^Всего\s*([0-9]{1,4})$/.exec(element.textContent.trim());
      if (match) totals.push(Number(match[1]));
    }
    let shelves = 0;
    for (const element of document.querySelectorAll('[class*="_shelf_"]')) {
      if (/^[0-9]+(?:-[0-9]+)?$/.test(element.textContent.trim())) shelves += 1;
    }
    const cards = document.querySelectorAll('[data-testid="postingContentWrapper"]').length;
    const count = totals.length === 1 ? totals[0] : 0;
    if (count < 1 || count > 5000 || !cards || shelves < 1 || shelves > 100) return null;
    return { session, count, shelves };
  }

  const NUMBER_WORDS = ["Один", "Два", "Три", "Четыре"];

  // "Три товара", or "Всего три товара" for an order in several cells; null for no count.
  function countText(count, shelves = 1) {
    if (!Number.isInteger(count) || count < 1 || count > 5000) return null;
    const tens = count % 100;
    const ones = count % 10;
    const word = tens >= 11 && tens <= 14 ? "товаров" : ones === 1 ? "товар" :
      ones >= 2 && ones <= 4 ? "товара" : "товаров";
    const number = count <= 4 ? NUMBER_WORDS[count - 1] : String(count);
    return shelves > 1 ? `Всего ${number.toLowerCase()} ${word}` : `${number} ${word}`;
  }

  const BOOLEAN_KEYS = ["config_received", "config_active", "auto_tare", "announce_count", "store_found",
    "giveout_store_found", "ozon_voice_ready", "loading"];
  const COUNT_KEYS = ["tare_total", "tare_allowed", "tare_sealed", "tare_scan_required", "tare_blocked",
    "tare_moved", "count", "shelves", "postings_seen", "postings_accepted", "audio_loaded", "audio_copied",
    "audio_decoded", "audio_started", "audio_ended", "voice_requested", "dom_counts", "audio_unmatched"];
  const LISTED = {
    page: ["giveout", "carriage", "other"],
    carriage_status: ["Formed", "Created", "Send", "CourierCheck", "unknown"],
    voice_state: ["idle", "disabled", "waiting_shelf", "pause", "requested", "queued", "speaking", "ended",
      "cancelled", "unavailable", "error"],
  };

  // Only the record's own keys and values pass: no customer data leaves the page.
  function cleanDiagnostic(value) {
    const source = value && typeof value === "object" ? value : {};
    const out = {};
    for (const [key, allowed] of Object.entries(LISTED)) {
      const item = read(source, key);
      out[key] = allowed.includes(item) ? item : allowed[allowed.length - 1];
    }
    for (const key of BOOLEAN_KEYS) out[key] = read(source, key) === true;
    for (const key of COUNT_KEYS) {
      const item = read(source, key);
      out[key] = Number.isSafeInteger(item) && item >= 0 ? Math.min(item, 1000000) : 0;
    }
    return out;
  }

  Object.defineProperty(scope, "__kavitelAssistantCore", {
    value: Object.freeze({ read, vueApps, nuxtOf, findStore, itemId, visitOf, loading, carriage, isTare,
      tareRows, TareRunner, sessionOf, postingSnapshot, pageCount, countText, cleanDiagnostic }),
    writable: false,
  });
})(typeof window !== "undefined" ? window : self);
