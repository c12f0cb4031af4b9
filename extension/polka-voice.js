// Marks this script's presence in the page; its work comes with the page features.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelPolkaVoice")) return;
  Object.defineProperty(window, "__kavitelPolkaVoice", { value: Object.freeze({}), writable: false });
})();
