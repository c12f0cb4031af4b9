// The page's way to the native side, injected by the shell before the page's own scripts:
//   window.__WENDLE__.core.invoke(cmd, args) -> Promise
// Each call is posted as {cmd, args}, with `args` as JSON text, through the transport the shell
// injects before this script, window.__KAVITEL_POST__; the shell replies with the command's
// result as JSON text, or fails the reply with the error sentence; the Promise then rejects with
// that sentence as a plain string, which the UI shows unchanged. Text both ways keeps the members of objects in their order, which a
// structured clone across the processes would not.
(() => {
  'use strict';
  if (window.__WENDLE__) return;

  // A failed reply is an Error (a DOMException in WebKit) that carries the sentence as its message.
  const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (error) {
      throw 'Команда дала неверный ответ.';
    }
  }

  function invoke(cmd, args = {}) {
    const post = window.__KAVITEL_POST__;
    if (typeof post !== 'function') return Promise.reject('Нет связи с программой.');
    try {
      return Promise.resolve(post({ cmd: String(cmd), args: JSON.stringify(args) }))
        .then(parse, (error) => Promise.reject(messageOf(error)));
    } catch (error) {
      return Promise.reject(messageOf(error));
    }
  }

  // Not frozen: the updater's addition puts its member here.
  window.__WENDLE__ = { core: Object.freeze({ invoke }) };
})();
