// Runs before the style sheet: the theme of the last session paints the first frame, until the
// first snapshot brings the saved one.
(() => {
  'use strict';
  try {
    const theme = window.localStorage.getItem('kavitel-ui-theme');
    if (theme === 'light' || theme === 'dark') document.documentElement.setAttribute('data-theme', theme);
  } catch (error) {
    // Storage may be unavailable; the light default stands.
  }
})();
