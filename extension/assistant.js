// Marks this script's presence in the page; its work comes with the page features.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelAssistant")) return;
  Object.defineProperty(window, "__kavitelAssistant", { value: Object.freeze({}), writable: false });
})();
