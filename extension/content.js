// Relay between the page world and the worker; its messages come with the label capture.
(function () {
  "use strict";
})();
