// The small browser surface a page of the simulated device sees beside window,
// location, timers, console and webkit.messageHandlers: btoa/atob, TextEncoder/
// TextDecoder (UTF-8 only), Event/CustomEvent/EventTarget with
// addEventListener/removeEventListener/dispatchEvent on window and document,
// DOMException, and a minimal `document` (readyState, defaultView, location).
//
// Evaluated once in every frame after the frame's own setup and before any user
// script. It returns the two steps of the document's life that the web view
// takes after the frame's scripts ran:
//   interactive(): readyState 'interactive', then DOMContentLoaded on document
//                  (bubbling to window), as WebKit does once parsing finished and
//                  before it injects the at-document-end user scripts;
//   complete():    readyState 'complete', then 'load' on window (a simulated
//                  document has no subresources to wait for).
// and the engine's report of a promise rejected with nobody handling it once
// the microtasks ran:
//   unhandledRejection(promise, reason): `unhandledrejection` on window
//                  (cancelable, with `promise` and `reason`); returns the page
//                  errors to record, each {message, line, stack}: a listener
//                  that threw, then the rejection unless a listener prevented
//                  its default (as a browser leaves it out of the console).
// A listener that throws does not stop the others; dispatchEvent throws the
// first such error once every listener ran (a browser reports it to the console
// instead), so that a step's failing listener shows as a page error.
(function () {
  'use strict';
  const g = globalThis;
  const stringify = JSON.stringify;  // the page's own may be replaced later
  const define = (obj, name, value) =>
    Object.defineProperty(obj, name, { value, writable: true, configurable: true, enumerable: false });

  // --- DOMException ---------------------------------------------------------
  const codes = { InvalidCharacterError: 5, NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12 };
  class DOMException extends Error {
    constructor(message = '', name = 'Error') {
      super(String(message));
      define(this, 'name', String(name));
      define(this, 'code', codes[name] || 0);
    }
  }
  define(g, 'DOMException', DOMException);

  // --- base64: the forgiving decode and the Latin-1 encode of HTML ------------
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const sextet = new Map([...alphabet].map((c, i) => [c, i]));
  define(g, 'btoa', function btoa(data) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    const s = String(data);
    let out = '';
    for (let i = 0; i < s.length; i += 3) {
      const a = s.charCodeAt(i), b = s.charCodeAt(i + 1), c = s.charCodeAt(i + 2);
      if (a > 255 || b > 255 || c > 255)
        throw new DOMException('The string contains characters outside of the Latin1 range.', 'InvalidCharacterError');
      const n = (a << 16) | ((b || 0) << 8) | (c || 0);
      out += alphabet[n >> 18] + alphabet[(n >> 12) & 63] +
             (i + 1 < s.length ? alphabet[(n >> 6) & 63] : '=') + (i + 2 < s.length ? alphabet[n & 63] : '=');
    }
    return out;
  });
  define(g, 'atob', function atob(data) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    let s = String(data).replace(/[\t\n\f\r ]/g, '');
    if (s.length % 4 === 0) s = s.replace(/==?$/, '');
    const invalid = () => new DOMException('The string is not correctly encoded.', 'InvalidCharacterError');
    if (s.length % 4 === 1) throw invalid();
    let out = '', bits = 0, count = 0;
    for (const c of s) {
      const v = sextet.get(c);
      if (v === undefined) throw invalid();
      bits = (bits << 6) | v;
      count += 6;
      if (count >= 8) {
        count -= 8;
        out += String.fromCharCode((bits >> count) & 255);
      }
    }
    return out;  // the bits left over under a short last group are dropped
  });

  // --- TextEncoder / TextDecoder (UTF-8) ------------------------------------
  const bytesOf = (input) => {
    if (input === undefined) return new Uint8Array(0);
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw new TypeError("The provided value is not of type '(ArrayBuffer or ArrayBufferView)'");
  };

  class TextEncoder {
    get encoding() { return 'utf-8'; }
    encode(input = '') {
      const s = String(input);
      const out = [];
      for (let i = 0; i < s.length; i++) {
        let c = s.charCodeAt(i);
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
          const d = s.charCodeAt(i + 1);
          if (d >= 0xdc00 && d <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
            i++;
          }
        }
        if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;  // a lone surrogate
        if (c < 0x80) out.push(c);
        else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
        else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      }
      return new Uint8Array(out);
    }
    encodeInto(input, destination) {
      if (!(destination instanceof Uint8Array)) throw new TypeError("The provided value is not of type 'Uint8Array'");
      const s = String(input);
      let read = 0, written = 0;
      for (const ch of s) {  // whole code points: a character that does not fit is not split
        const bytes = this.encode(ch);
        if (written + bytes.length > destination.length) break;
        destination.set(bytes, written);
        written += bytes.length;
        read += ch.length;
      }
      return { read, written };
    }
  }
  define(g, 'TextEncoder', TextEncoder);

  const utf8Labels = new Set(['utf-8', 'utf8', 'unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'x-unicode20utf8']);
  class TextDecoder {
    #fatal;
    #ignoreBOM;
    #pending = [];  // the bytes of an incomplete sequence kept between streamed calls
    #bomSeen = false;
    constructor(label = 'utf-8', options = {}) {
      const name = String(label).trim().toLowerCase();
      if (!utf8Labels.has(name)) throw new RangeError("The encoding label provided ('" + label + "') is invalid.");
      this.#fatal = Boolean(options && options.fatal);
      this.#ignoreBOM = Boolean(options && options.ignoreBOM);
    }
    get encoding() { return 'utf-8'; }
    get fatal() { return this.#fatal; }
    get ignoreBOM() { return this.#ignoreBOM; }
    decode(input, options = {}) {
      const stream = Boolean(options && options.stream);
      const fresh = bytesOf(input);
      const b = this.#pending.length ? Uint8Array.from([...this.#pending, ...fresh]) : fresh;
      this.#pending = [];
      let out = '';
      let i = 0;
      const bad = () => {
        if (this.#fatal) {
          this.#bomSeen = false;
          throw new TypeError('The encoded data was not valid for encoding utf-8');
        }
        out += '\ufffd';
      };
      while (i < b.length) {
        const c = b[i];
        if (c < 0x80) { out += String.fromCharCode(c); i++; continue; }
        let need = 0, cp = 0, lower = 0x80, upper = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) { need = 1; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) {
          need = 2; cp = c & 0x0f;
          if (c === 0xe0) lower = 0xa0;
          if (c === 0xed) upper = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
          need = 3; cp = c & 0x07;
          if (c === 0xf0) lower = 0x90;
          if (c === 0xf4) upper = 0x8f;
        } else { bad(); i++; continue; }
        let j = 1;
        for (; j <= need && i + j < b.length; j++) {
          const d = b[i + j];
          if (d < lower || d > upper) break;
          lower = 0x80; upper = 0xbf;
          cp = (cp << 6) | (d & 0x3f);
        }
        if (j <= need) {
          if (i + j >= b.length && stream) { this.#pending = [...b.subarray(i)]; break; }
          bad();  // one replacement for the maximal valid prefix, as the Encoding standard says
          i += j;
          continue;
        }
        out += String.fromCodePoint(cp);
        i += need + 1;
      }
      if (!this.#bomSeen && out.length) {
        if (!this.#ignoreBOM && out.charCodeAt(0) === 0xfeff) out = out.slice(1);
        this.#bomSeen = true;
      }
      if (!stream) this.#bomSeen = false;
      return out;
    }
  }
  define(g, 'TextDecoder', TextDecoder);

  // --- events ---------------------------------------------------------------
  class Event {
    #type;
    #bubbles;
    #cancelable;
    constructor(type, init = {}) {
      if (arguments.length < 1) throw new TypeError('Not enough arguments');
      this.#type = String(type);
      this.#bubbles = Boolean(init && init.bubbles);
      this.#cancelable = Boolean(init && init.cancelable);
      define(this, 'target', null);
      define(this, 'currentTarget', null);
      define(this, 'defaultPrevented', false);
      define(this, 'timeStamp', Date.now());
      define(this, '_stop', false);
      define(this, '_stopNow', false);
    }
    get type() { return this.#type; }
    get bubbles() { return this.#bubbles; }
    get cancelable() { return this.#cancelable; }
    preventDefault() { if (this.#cancelable) this.defaultPrevented = true; }
    stopPropagation() { this._stop = true; }
    stopImmediatePropagation() { this._stop = true; this._stopNow = true; }
  }
  define(g, 'Event', Event);
  class CustomEvent extends Event {
    constructor(type, init = {}) {
      super(type, init);
      define(this, 'detail', init && init.detail !== undefined ? init.detail : null);
    }
  }
  define(g, 'CustomEvent', CustomEvent);

  // Listeners by target, type, then registration order; a listener is one
  // (callback, capture) pair, as in the DOM.
  const listeners = new WeakMap();
  const parents = new WeakMap();
  const listOf = (target, type) => {
    let byType = listeners.get(target);
    if (!byType) listeners.set(target, (byType = new Map()));
    let list = byType.get(type);
    if (!list) byType.set(type, (list = []));
    return list;
  };
  const captureOf = (options) => (typeof options === 'boolean' ? options : Boolean(options && options.capture));
  // Called unqualified (`addEventListener(...)` in a page) `this` is undefined
  // here; the target is then the window, as in a browser.
  const self = (t) => (t === undefined || t === null ? g : t);
  const methods = {
    addEventListener(type, callback, options) {
      if (callback === null || callback === undefined) return;
      const capture = captureOf(options);
      const list = listOf(self(this), String(type));
      if (list.some((l) => l.callback === callback && l.capture === capture)) return;
      list.push({ callback, capture, once: Boolean(options && options.once), removed: false });
    },
    removeEventListener(type, callback, options) {
      const capture = captureOf(options);
      const list = listOf(self(this), String(type));
      const at = list.findIndex((l) => l.callback === callback && l.capture === capture);
      if (at >= 0) { list[at].removed = true; list.splice(at, 1); }
    },
    dispatchEvent(event) {
      if (!(event instanceof Event)) throw new TypeError("The provided value is not of type 'Event'");
      const origin = self(this);
      event.target = origin;
      const path = [origin];
      for (let t = parents.get(this); t; t = parents.get(t)) path.push(t);
      let failure;
      const invoke = (target) => {
        event.currentTarget = target;
        for (const l of [...listOf(target, event.type)]) {
          if (l.removed) continue;
          if (l.once) target.removeEventListener(event.type, l.callback, l.capture);
          try {
            if (typeof l.callback === 'function') l.callback.call(target, event);
            else if (l.callback && typeof l.callback.handleEvent === 'function') l.callback.handleEvent(event);
          } catch (e) {
            if (failure === undefined) failure = e;
          }
          if (event._stopNow) break;
        }
      };
      for (const target of event.bubbles ? path : [origin]) {
        invoke(target);
        if (event._stop) break;
      }
      event.currentTarget = null;
      if (failure !== undefined) throw failure;
      return !event.defaultPrevented;
    },
  };
  class EventTarget {}
  for (const [name, fn] of Object.entries(methods)) {
    define(EventTarget.prototype, name, fn);
    define(g, name, fn);  // window is the global object
  }
  define(g, 'EventTarget', EventTarget);

  // --- document -------------------------------------------------------------
  let readyState = 'loading';
  const document = Object.create(EventTarget.prototype, {
    readyState: { get: () => readyState, enumerable: true },
    defaultView: { value: g, enumerable: true },
    location: { get: () => g.location, enumerable: true },
    URL: { get: () => g.location.href, enumerable: true },
    visibilityState: { value: 'visible', enumerable: true },
    hidden: { value: false, enumerable: true },
  });
  parents.set(document, g);
  define(g, 'document', document);

  const fire = (target, type, init) => target.dispatchEvent(new Event(type, init));
  // A thrown value as a page error: the script and line in front when it is an
  // error that knows them. Nothing the value does (a throwing getter or
  // toString, a proxy) escapes.
  const describe = (value, prefix) => {
    let text, uri = '', line = 0, stack = '';
    try { text = String(value); } catch (e) { text = Object.prototype.toString.call(value); }
    try {
      if (value !== null && typeof value === 'object') {
        if (typeof value.sourceURL === 'string') uri = value.sourceURL;
        if (typeof value.line === 'number') line = value.line;
        if (typeof value.stack === 'string') stack = value.stack;
      }
    } catch (e) {}
    return { message: (uri ? uri + ':' + line + ': ' : '') + prefix + text, line, stack };
  };
  return {
    interactive() {
      readyState = 'interactive';
      fire(document, 'readystatechange');
      fire(document, 'DOMContentLoaded', { bubbles: true });
    },
    complete() {
      readyState = 'complete';
      fire(document, 'readystatechange');
      fire(g, 'load');
    },
    unhandledRejection(promise, reason) {
      const event = new Event('unhandledrejection', { cancelable: true });
      define(event, 'promise', promise);
      define(event, 'reason', reason);
      const errors = [];
      try {
        methods.dispatchEvent.call(g, event);
      } catch (e) {
        errors.push(describe(e, ''));
      }
      if (!event.defaultPrevented) errors.push(describe(reason, 'Unhandled Promise Rejection: '));
      return stringify(errors);
    },
  };
})
