// The page's transport to the native side in the WebView2 window, injected before the page
// scripts (see ShellOptions::page_scripts):
//   window.__KAVITEL_POST__({cmd, args}) -> Promise
// A call goes out as the text "<id>\n<cmd>\n<args>" through window.chrome.webview.postMessage;
// its answer comes back as "<id>\nready\n", the result's JSON text then waiting at
// http://ipc.localhost/<id> to be read once, or as "<id>\nerror\n<sentence>". Text both ways
// keeps the members of objects in their order; the result is read as bytes and decoded here, as
// a web message its text would be converted on the window's thread. Each id begins with a token drawn for
// this document, so an answer to a page that was loaded before never settles a call of this one.
// A command name that is no text, or holds a line break, goes out empty, and arguments that are
// no text go out empty: the native side refuses both.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.__KAVITEL_POST__) return;

  const documentToken = Math.random().toString(36).slice(2);
  const pending = new Map();
  let lastCall = 0;

  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    const [id, outcome] = event.data.split('\n', 2);
    const call = pending.get(id);
    if (!call || outcome === undefined) return;
    pending.delete(id);
    const text = event.data.slice(id.length + outcome.length + 2);
    if (outcome === 'ready') call.resolve(read(id));
    else call.reject(new Error(text));
  });

  // A result that is not there (read before, or from a document before this one) fails with the
  // native side's sentence.
  async function read(id) {
    const answer = await fetch(`http://ipc.localhost/${id}`);
    const text = await answer.text();
    if (!answer.ok) throw new Error(text);
    return text;
  }

  window.__KAVITEL_POST__ = (message) =>
    new Promise((resolve, reject) => {
      const cmd = message && typeof message.cmd === 'string' && !message.cmd.includes('\n')
        ? message.cmd
        : '';
      const args = !message || message.args === undefined ? '{}'
        : typeof message.args === 'string' ? message.args
        : '';
      lastCall += 1;
      const id = `${documentToken}.${lastCall}`;
      pending.set(id, { resolve, reject });
      try {
        webview.postMessage(`${id}\n${cmd}\n${args}`);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
})();
