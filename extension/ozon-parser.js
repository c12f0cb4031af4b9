// Label extraction from the Ozon application's API answers: which calls assign a cell, a flow
// or a shelf place, and which label each assignment prints. Runs in the page world.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelOzon")) return;

  const paths = Object.freeze({
    movement: "/api2/address-storage/Movement/put/v2",
    scan: "/api2/giveout/Barcode/handle-scan-error",
    received: "/p-api/inbound/Articles/GetReceivedArticleInfo",
    transfer: "/p-api/wms-selector/MicroFFTransferApi/TransferByBarcode",
  });
  const MOVEMENT_ROWS = 500;
  const SCAN_WINDOW_MS = 30000;
  const CONTROL = /[\u0000-\u001f\u007f]/;
  const DASH = "[-\u2013\u2014]";
  const CELL = /^(?:\d+-\d+|КГТ-\d+-\d+)$/;
  const FLOW = new RegExp(`^(прямой\\s+поток|возвратный\\s+поток|возврат|ret|directflow)\\s*${DASH}\\s*(\\d+)$`, "i");
  const FLOW_SHORT = new RegExp(`^(пп|вп)\\s*${DASH}\\s*(\\d+)$`, "i");
  const SHELF = /^Ozon Полка-(\d+)$/;

  function validText(value, max) {
    return typeof value === "string" && value.length >= 1 && value.length <= max && !CONTROL.test(value);
  }

  // Ids may exceed the safe integers, so they travel as text; an unsafe number is no id.
  function codeOf(value) {
    if (typeof value === "string") return value;
    return Number.isSafeInteger(value) ? String(value) : "";
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // A storage cell, a flow ("ПП-n" direct, "ВП-n" return) or the empty text.
  function address(input) {
    if (!validText(input, 128)) return "";
    const text = input.trim();
    if (CELL.test(text)) return text;
    const flow = FLOW.exec(text);
    if (flow) {
      const name = flow[1].toLowerCase();
      const direct = name.startsWith("прямой") || name === "directflow";
      return (direct ? "ПП-" : "ВП-") + flow[2];
    }
    const short = FLOW_SHORT.exec(text);
    return short ? short[1].toUpperCase() + "-" + short[2] : "";
  }

  function candidate(value, code, profile) {
    return validText(value, 32) && validText(code, 128) ? [{ value, code, profile }] : [];
  }

  function movement(answer) {
    const rows = answer.articlePositions;
    if (!Array.isArray(rows) || rows.length > MOVEMENT_ROWS) return [];
    return rows.flatMap((row) =>
      isObject(row) ? candidate(address(row.address), codeOf(row.articleId), "ozon") : []);
  }

  // A received article prints only when this page scanned it within the window, and once.
  function received(answer, state, time) {
    const code = codeOf(answer.articleId);
    if (!code || code !== state.articleId || !(time - state.scannedAt < SCAN_WINDOW_MS)) return [];
    const position = answer.addressStoragePosition;
    const value = isObject(position) ? address(position.address) : "";
    if (!value) return [];
    state.articleId = "";
    return candidate(value, code, "ozon");
  }

  function transfer(answer) {
    const success = answer.success;
    const shelf = isObject(success) && typeof success.cell === "string" ? SHELF.exec(success.cell) : null;
    return shelf ? candidate("П-" + shelf[1], codeOf(answer.id), "ozon_shelf") : [];
  }

  function extract(path, answer, state, time) {
    if (!isObject(answer)) return [];
    if (path === paths.movement) return movement(answer);
    if (path === paths.received) return received(answer, state, time);
    if (path === paths.transfer) return transfer(answer);
    if (path === paths.scan) {
      state.articleId = codeOf(answer.articleId);
      state.scannedAt = time;
    }
    return [];
  }

  Object.defineProperty(window, "__kavitelOzon", {
    value: Object.freeze({ paths, extract, address }),
    writable: false,
  });
})();
