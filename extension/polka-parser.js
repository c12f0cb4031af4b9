// Reads the Ozon outbound-selection page ("Подготовка к отправке") into a shelf snapshot: the
// pickup point, the shelf table and its rows. Only the two statuses the desktop knows are sent.
(function () {
  "use strict";
  if (globalThis.KavitelPolkaParser) return;
  const core = globalThis.KavitelPolkaCore;
  const { normalize, clip } = core;

  const NO_TABLE = "Откройте «Отправка → Ozon Полка → Подготовка к отправке».";
  const NO_PVZ =
    "Не удалось прочитать название ПВЗ. Фильтры ПВЗ не совпадут; откройте нужную страницу заново.";
  const LOADING = "Часть строк ещё загружается: ожидаем название и номер полки.";
  const NO_IDS = "У части товаров нет ID и штрихкода: одинаковые товары могут объединиться.";
  const DASHES = /[\u2010\u2011\u2012\u2013\u2014\u2212]/g;
  const SHELF =
    /(?:ozon|озон|зона)\s*полк[а-яё]*\s*[-№:]?\s*(\d+[a-zа-яё]?(?:-\d+)?)/i;
  const MAX_SHELF = 80;

  function getPvz(document) {
    for (const place of ['[class*="_stores_"]', '[class*="ozi__header__"]', "header"]) {
      const input = document.querySelector(place + " input[readonly]");
      if (input) return clip(input.value || input.getAttribute("value"), 80);
    }
    return "";
  }

  function headerCells(table) {
    if (table.tHead) return Array.from(table.tHead.querySelectorAll("th, td"));
    return Array.from(table.querySelectorAll("th"));
  }

  const headerTexts = (table) => headerCells(table).map((cell) => normalize(cell.textContent).toLowerCase());

  function findTable(document) {
    const marked = document.querySelector('table[data-testid="wms-selector-table"]');
    if (marked && headerTexts(marked).some((text) => text.includes("время"))) return marked;
    for (const table of document.querySelectorAll("table")) {
      const texts = headerTexts(table);
      const has = (part) => texts.some((text) => text.includes(part));
      if (has("наименование") && has("время на выполнение") && has("ячейка")) return table;
    }
    return null;
  }

  // Data cell positions of the four columns: by header title, else the usual place.
  function columnsOf(table) {
    const texts = headerTexts(table);
    const find = (test, fallback) => {
      const at = texts.findIndex(test);
      return at >= 0 ? at : fallback;
    };
    return {
      status: find((text) => text.startsWith("статус"), 0),
      description: find((text) => text.includes("наименование"), 2),
      time: find((text) => text.includes("время"), 3),
      cell: find((text) => text.includes("ячейка"), 4),
    };
  }

  function nameOf(description) {
    if (!description) return "";
    const element =
      description.querySelector('[class*="_description_"] > div') ||
      description.querySelector("[data-product-name]") ||
      description.firstElementChild;
    let name = element ? normalize(element.textContent) : "";
    if (!name) name = normalize(description.textContent).split(/Цвет|Размер|Штрихкод/)[0];
    return clip(core.withoutControls(name), 300);
  }

  // "Ozon Полка-" and the shelf number, or "" when the cell names no Ozon shelf.
  function shelfOf(text) {
    const match = SHELF.exec(normalize(text).replace(DASHES, "-"));
    const shelf = match ? "Ozon Полка-" + match[1] : "";
    return Array.from(shelf).length <= MAX_SHELF ? shelf : "";
  }

  function identity(row, barcode, description, shelf) {
    const testId = row.getAttribute("data-testid") || "";
    if (/^wms-selector-row-\d+$/.test(testId)) return { id: testId, quality: "row" };
    const rowId = normalize(row.getAttribute("data-row-id"));
    if (rowId) return { id: rowId, quality: "row" };
    if (barcode) return { id: "barcode:" + barcode, quality: "barcode" };
    return { id: "fallback:" + normalize(description) + ":" + shelf, quality: "fallback" };
  }

  function parseRow(row, table, columns = columnsOf(table)) {
    const cells = Array.from(row.children).filter((cell) => cell.tagName === "TD");
    if (cells.length < 5) return null;
    const text = (at) => (cells[at] ? cells[at].textContent : "");
    const badge = row.querySelector('[data-testid="wms-selector-row-state-badge"]');
    const description = cells[columns.description];
    const shelf = shelfOf(text(columns.cell));
    const code = row.querySelector('[data-testid="wms-selector-row-barcode"]');
    const barcode = code ? clip(code.textContent, 60) : "";
    const { id, quality } = identity(row, barcode, text(columns.description), shelf);
    const pageStatus = normalize(badge ? badge.textContent : text(columns.status));
    const time = normalize(text(columns.time));
    return {
      id: core.clipBytes(id, 700),
      quality,
      status: core.rowStatus(pageStatus) || pageStatus,
      name: nameOf(description),
      shelf,
      barcode,
      time,
      remainingSeconds: core.parseDuration(time),
    };
  }

  function snapshot(document) {
    const pvz = getPvz(document);
    const table = findTable(document);
    if (!table) {
      return {
        ready: false, pvz, totalRows: 0, pendingRows: 0, incompleteRows: 0, diagnostic: NO_TABLE, items: [],
      };
    }
    const bodyRows = Array.from(table.tBodies).flatMap((body) => Array.from(body.rows));
    const columns = columnsOf(table);
    const rows = bodyRows.map((row) => parseRow(row, table, columns)).filter(Boolean);
    const known = rows.filter((row) => row.status === core.DONE || row.status === core.WAITING);
    const pending = known.filter((row) => row.status === core.WAITING);
    const incomplete = pending.filter((row) => !row.name || !row.shelf);
    // Rows of any other status stay out: the desktop refuses a snapshot holding one.
    const items = known.filter((row) => row.status === core.DONE || (row.name && row.shelf));
    let diagnostic = "";
    if (!pvz) diagnostic = NO_PVZ;
    else if (incomplete.length) diagnostic = LOADING;
    else if (pending.some((row) => row.quality === "fallback")) diagnostic = NO_IDS;
    return {
      ready: true,
      pvz,
      // The desktop takes the page as read completely when it got as many rows as this counts,
      // so it counts the rows it could send: not rows of other statuses, nor an empty-state or
      // unreadable row. Pending rows still loading count, and `incompleteRows` holds them back.
      totalRows: known.length,
      pendingRows: pending.length,
      incompleteRows: incomplete.length,
      diagnostic,
      items,
    };
  }

  globalThis.KavitelPolkaParser = Object.freeze({ getPvz, findTable, parseRow, snapshot });
})();
