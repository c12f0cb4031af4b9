// Marks this script's presence in the page; its work comes with the page features.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelOzonVoice")) return;
  Object.defineProperty(window, "__kavitelOzonVoice", { value: Object.freeze({}), writable: false });
})();
