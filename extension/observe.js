// Watches the page's own calls to the Ozon API: reads the answers of the calls that assign labels
// (and the giveout postings for the page assistant) and posts each label to the window. The page
// always gets its own promise and answer untouched; nothing here may throw into the page.
(function () {
  "use strict";
  const ozon = window.__kavitelOzon;
  if (Object.prototype.hasOwnProperty.call(window, "__kavitelObserver") || !ozon) return;
  Object.defineProperty(window, "__kavitelObserver", { value: Object.freeze({}), writable: false });

  const POSTINGS = "/api2/giveout/Postings";
  const LIMIT = 2000000;
  const ORIGIN = window.location.origin;
  const WATCHED = new Set(Object.values(ozon.paths));
  const state = { articleId: "", scannedAt: 0 };
  const nativeFetch = window.fetch;
  const Request = window.Request;
  const post = window.postMessage.bind(window);
  const xhrProto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;

  // The path of a watched POST, the full URL of a postings GET, else the empty text.
  function target(url, method) {
    let parsed;
    try {
      parsed = new URL(url, window.location.href);
    } catch {
      return "";
    }
    if (parsed.origin !== ORIGIN) return "";
    if (method === "GET" && parsed.pathname === POSTINGS) return parsed.href;
    return method === "POST" && WATCHED.has(parsed.pathname) ? parsed.pathname : "";
  }

  function deliver(watched, answer) {
    try {
      if (watched.startsWith("/")) {
        for (const job of ozon.extract(watched, answer, state, Date.now())) {
          post({ type: "KAVITEL_LABEL_V1", job }, ORIGIN);
        }
        return;
      }
      const assistant = window.__kavitelAssistant;
      if (assistant && typeof assistant.postings === "function") assistant.postings(watched, answer);
    } catch {
      // The page's work goes on whatever the answer held.
    }
  }

  function fetchTarget(input, init) {
    const isRequest = typeof Request === "function" && input instanceof Request;
    const method = init && init.method !== undefined ? init.method : isRequest ? input.method : "GET";
    return target(isRequest ? input.url : String(input), String(method).toUpperCase());
  }

  // Reads a clone, taken before the page can read the answer itself.
  function readFetchAnswer(watched, response) {
    if (!response.ok) return;
    const length = Number(response.headers.get("content-length") || 0);
    if (!(length <= LIMIT)) return;
    response
      .clone()
      .text()
      .then((text) => {
        if (text.length <= LIMIT) deliver(watched, JSON.parse(text));
      })
      .catch(() => {});
  }

  if (typeof nativeFetch === "function") {
    window.fetch = function fetch(input, init) {
      let watched = "";
      try {
        watched = fetchTarget(input, init);
      } catch {
        watched = "";
      }
      const promise = Reflect.apply(nativeFetch, this, arguments);
      if (watched && promise && typeof promise.then === "function") {
        promise.then((response) => {
          try {
            readFetchAnswer(watched, response);
          } catch {
            // An answer that cannot be read is simply not a label.
          }
        }, () => {});
      }
      return promise;
    };
  }

  function readXhrAnswer(watched, xhr) {
    if (xhr.status < 200 || xhr.status > 299) return;
    if (xhr.responseType === "json") {
      deliver(watched, xhr.response);
    } else if (xhr.responseType === "" || xhr.responseType === "text") {
      const text = xhr.responseText;
      if (text.length <= LIMIT) deliver(watched, JSON.parse(text));
    }
  }

  if (xhrProto) {
    const targets = new WeakMap();
    const nativeOpen = xhrProto.open;
    const nativeSend = xhrProto.send;
    xhrProto.open = function open(method, url) {
      try {
        targets.set(this, target(url, String(method).toUpperCase()));
      } catch {
        try {
          targets.delete(this);
        } catch {
          // Not a request object: the browser's own open refuses it below.
        }
      }
      return Reflect.apply(nativeOpen, this, arguments);
    };
    xhrProto.send = function send() {
      let listener = null;
      try {
        const watched = targets.get(this);
        if (watched) {
          const xhr = this;
          listener = () => {
            try {
              readXhrAnswer(watched, xhr);
            } catch {
              // An answer that cannot be read is simply not a label.
            }
          };
          xhr.addEventListener("load", listener, { once: true });
        }
      } catch {
        listener = null;
      }
      try {
        return Reflect.apply(nativeSend, this, arguments);
      } catch (error) {
        // A send the browser refuses reads nothing; the page gets the browser's own error.
        if (listener) this.removeEventListener("load", listener);
        throw error;
      }
    };
  }
})();
