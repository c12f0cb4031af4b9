// The browser's own context menu only in a field the operator types in, where it cuts, copies
// and pastes, as in the WebKitGTK window. Elsewhere it would offer to go back, reload, save or
// print the page, which belong to a browser and not to the program. Injected into every
// document of the WebView2 window unless the developer tools are on.
(() => {
  'use strict';
  const textInputs = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

  const editable = (target) => {
    if (!target || typeof target !== 'object') return false;
    if (target.isContentEditable) return true;
    const name = String(target.tagName || '').toLowerCase();
    if (name === 'textarea') return !target.disabled;
    if (name === 'input') return !target.disabled && textInputs.has(String(target.type).toLowerCase());
    return false;
  };

  window.addEventListener('contextmenu', (event) => {
    if (!editable(event.target)) event.preventDefault();
  }, true);
})();
