// Shelf page script; its work comes with the shelf watch.
(function () {
  "use strict";
})();
