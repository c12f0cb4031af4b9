// Shelf helpers of the isolated world: text rules, remaining times and the watch tab test,
// shared by the shelf page reader and the shelf monitor.
(function () {
  "use strict";
  if (globalThis.KavitelPolkaCore) return;

  // The desktop keeps at most seven days of remaining time and ids of at most 700 UTF-8 bytes.
  const MAX_SECONDS = 604800;
  const DONE = "Выполнено";
  const WAITING = "Не выполнено";

  // A lone surrogate would make the whole snapshot unreadable as UTF-8, so it becomes U+FFFD.
  function normalize(value) {
    const text = value === undefined || value === null ? "" : String(value);
    return text.toWellFormed().replace(/\u00a0/g, " ").replace(/\s+/g, " ").trim();
  }

  function clip(value, limit) {
    return Array.from(normalize(value)).slice(0, limit).join("");
  }

  // The normalised text cut to at most `limit` UTF-8 bytes, never inside a character.
  function clipBytes(value, limit) {
    let used = 0;
    let out = "";
    for (const char of normalize(value)) {
      const point = char.codePointAt(0);
      const size = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
      if (used + size > limit) break;
      used += size;
      out += char;
    }
    return out;
  }

  // C0, DEL and C1 characters removed: the desktop refuses names holding them.
  function withoutControls(text) {
    return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "");
  }

  // The page's status in the spelling the desktop accepts, or "" for any other status.
  function rowStatus(value) {
    const text = normalize(value).toLowerCase();
    if (text === "выполнено") return DONE;
    if (text === "не выполнено") return WAITING;
    return "";
  }

  const clamp = (seconds) => Math.min(Math.max(Math.round(seconds), 0), MAX_SECONDS);
  const OVER = /просроч|время (?:вышло|истекло)|срок ист[её]к/;
  const CLOCK = /^(\d{1,3}):(\d{2})(?::(\d{2}))?$/;
  const UNITS =
    /(\d+(?:[.,]\d+)?)\s*(?:(ч|час[а-яё]*)|(м|мин[а-яё]*))(?=[\s.]|$)|(\d+)\s*(?:с|сек[а-яё]*)(?=[\s.]|$)/g;

  // Seconds left from the page's remaining-time text, or null when it shows none.
  function parseDuration(value) {
    const text = normalize(value).toLowerCase();
    if (!text) return null;
    if (OVER.test(text)) return 0;
    const clock = CLOCK.exec(text);
    if (clock) {
      const parts = clock.slice(1).filter((part) => part !== undefined).map(Number);
      if (parts.slice(1).some((part) => part > 59)) return null;
      return clamp(parts.reduce((total, part) => total * 60 + part, 0));
    }
    let total = 0;
    let found = false;
    for (const match of text.matchAll(UNITS)) {
      found = true;
      if (match[4] !== undefined) total += Number(match[4]);
      else total += Number(match[1].replace(",", ".")) * (match[2] ? 3600 : 60);
    }
    return found ? clamp(total) : null;
  }

  // The watch tab: the outbound-selection page (a final "/" allowed) marked "ozon_polka_watch=1".
  function watched(url) {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      return false;
    }
    const path = parsed.pathname.endsWith("/") ? parsed.pathname.slice(0, -1) : parsed.pathname;
    return path === "/outbound/selection" && parsed.searchParams.get("ozon_polka_watch") === "1";
  }

  globalThis.KavitelPolkaCore = Object.freeze({
    normalize, clip, clipBytes, withoutControls, rowStatus, parseDuration, watched, DONE, WAITING,
  });
})();
