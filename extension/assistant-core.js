// The page assistant's shared helpers, loaded both in the page and in the worker. Marks its
// presence in the page; the worker uses `cleanDiagnostic` on stored diagnostics.
(function (scope) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(scope, "__kavitelAssistantCore")) return;
  // Keeps only plain numbers, booleans and short texts of a diagnostic record.
  function cleanDiagnostic(value) {
    if (!value || typeof value !== "object" || Array.isArray(value)) return null;
    const out = {};
    for (const [key, item] of Object.entries(value)) {
      if (typeof item === "number" && Number.isFinite(item)) out[key] = item;
      else if (typeof item === "boolean") out[key] = item;
      else if (typeof item === "string" && item.length <= 200) out[key] = item;
    }
    return out;
  }
  Object.defineProperty(scope, "__kavitelAssistantCore", {
    value: Object.freeze({ cleanDiagnostic }),
    writable: false,
  });
})(typeof window !== "undefined" ? window : self);
