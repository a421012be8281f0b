// What every frame of the simulated device runs before anything else: a function
// of the one native entry point and the frame's origin, returning the internal
// helpers (timers, promise settlement and reading). Nothing but the standard
// globals is left visible to the page.
(function (native, originText) {
  'use strict';
  const g = globalThis;
  const S = JSON.stringify;
  const toText = (x) => {
    if (typeof x === 'string') return x;
    if (x instanceof Error) return String(x);
    if (x !== null && typeof x === 'object') {
      try { const j = S(x); if (j !== undefined) return j; } catch (e) {}
    }
    try { return String(x); } catch (e) { return Object.prototype.toString.call(x); }
  };
  const define = (obj, name, value) =>
    Object.defineProperty(obj, name, { value, writable: true, configurable: true, enumerable: false });

  define(g, 'window', g);
  define(g, 'self', g);

  const url = originText === 'null' ? null : originText;
  const m = url ? /^([a-z][a-z0-9+.-]*):\/\/([^:\/]*)(?::(\d+))?/.exec(url) : null;
  define(g, 'location', Object.freeze({
    origin: originText,
    protocol: m ? m[1] + ':' : '',
    hostname: m ? m[2] : '',
    port: m && m[3] ? m[3] : '',
    host: m ? m[2] + (m[3] ? ':' + m[3] : '') : '',
    href: url ? url + '/' : 'about:blank',
    toString() { return this.href; },
  }));

  const consoleObject = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    define(consoleObject, level, function (...args) { native('console', level, args.map(toText).join(' ')); });
  }
  define(g, 'console', consoleObject);

  define(Math, 'random', function random() { return native('random'); });
  // localStorage and sessionStorage: the device keeps the items, by the frame's
  // origin; an opaque origin has none (a SecurityError, as in a browser).
  // Items read and written as properties too (`localStorage.theme = 'dark'`).
  const storageError = (name, message) => Object.assign(new Error(message), { name });
  const makeStorage = (area) => {
    const keys = () => JSON.parse(native('storage', area, 'keys'));
    const api = {
      getItem(key) { return native('storage', area, 'get', String(key)); },
      setItem(key, value) {
        if (!native('storage', area, 'set', String(key), String(value)))
          throw storageError('QuotaExceededError', "Failed to execute 'setItem': the quota has been exceeded.");
      },
      removeItem(key) { native('storage', area, 'remove', String(key)); },
      clear() { native('storage', area, 'clear'); },
      key(index) { const k = keys(); index = Math.trunc(Number(index)) || 0; return index >= 0 && index < k.length ? k[index] : null; },
      get length() { return keys().length; },
    };
    const own = (key) => typeof key === 'string' && !(key in api) && native('storage', area, 'get', key) !== null;
    return new Proxy(api, {
      get(target, key, receiver) {
        if (typeof key !== 'string' || key in target) return Reflect.get(target, key, receiver);
        const v = native('storage', area, 'get', key);
        return v === null ? undefined : v;
      },
      set(target, key, value) {
        if (typeof key !== 'string' || key in target) return Reflect.set(target, key, value);
        api.setItem(key, value);
        return true;
      },
      deleteProperty(target, key) {
        if (typeof key === 'string' && !(key in target)) api.removeItem(key);
        return true;
      },
      has(target, key) { return key in target || own(key); },
      ownKeys() { return keys(); },
      getOwnPropertyDescriptor(target, key) {
        if (!own(key)) return undefined;
        return { value: native('storage', area, 'get', key), writable: true, enumerable: true, configurable: true };
      },
    });
  };
  for (const [name, area] of [['localStorage', 'local'], ['sessionStorage', 'session']]) {
    let storage = null;
    Object.defineProperty(g, name, {
      get() {
        if (originText === 'null') throw storageError('SecurityError', 'The operation is insecure.');
        return storage || (storage = makeStorage(area));
      },
      configurable: true, enumerable: false,
    });
  }

  define(g, 'queueMicrotask', function queueMicrotask(fn) {
    if (typeof fn !== 'function') throw new TypeError('queueMicrotask needs a function');
    Promise.resolve().then(() => fn());
  });

  const NativeDate = Date;
  const dateNow = function now() { return native('now'); };
  const VirtualDate = new Proxy(NativeDate, {
    construct(target, args, newTarget) {
      return Reflect.construct(target, args.length ? args : [dateNow()], newTarget === VirtualDate ? target : newTarget);
    },
    apply() { return new NativeDate(dateNow()).toString(); },
    get(target, key, receiver) { return key === 'now' ? dateNow : Reflect.get(target, key, target); },
  });
  define(g, 'Date', VirtualDate);

  const timers = new Map();
  let lastTimer = 0;
  const addTimer = (fn, ms, args, repeat) => {
    let delay = Number(ms);
    if (!(delay > 0)) delay = 0;
    const id = ++lastTimer;
    timers.set(id, { fn, args, delay, repeat });
    native('timer', id, delay);
    return id;
  };
  define(g, 'setTimeout', function setTimeout(fn, ms, ...args) { return addTimer(fn, ms, args, false); });
  define(g, 'setInterval', function setInterval(fn, ms, ...args) { return addTimer(fn, ms, args, true); });
  define(g, 'clearTimeout', function clearTimeout(id) { timers.delete(Number(id)); });
  define(g, 'clearInterval', function clearInterval(id) { timers.delete(Number(id)); });
  const fireTimer = (id) => {
    const t = timers.get(id);
    if (!t) return;
    if (t.repeat) native('timer', id, Math.max(t.delay, 4)); else timers.delete(id);
    if (typeof t.fn === 'function') t.fn.apply(g, t.args); else (0, eval)(String(t.fn));
  };

  const post = (name, body) => {
    let json;
    try { json = S(body); } catch (e) { json = undefined; }
    native('post', name, json === undefined ? 'null' : json);
  };
  const handlerObjects = new Map();
  const handlerFor = (name) => {
    if (typeof name !== 'string' || !native('has', name)) return undefined;
    let h = handlerObjects.get(name);
    if (!h) {
      h = Object.freeze({
        postMessage: function postMessage(body) {
          if (arguments.length < 1) throw new TypeError('Not enough arguments');
          post(name, body);
        },
      });
      handlerObjects.set(name, h);
    }
    return h;
  };
  const messageHandlers = new Proxy({}, {
    get: (t, name) => handlerFor(name),
    has: (t, name) => handlerFor(name) !== undefined,
    ownKeys: () => JSON.parse(native('names')),
    getOwnPropertyDescriptor: (t, name) => {
      const h = handlerFor(name);
      return h === undefined ? undefined : { value: h, writable: false, enumerable: true, configurable: true };
    },
    set: () => false,
    defineProperty: () => false,
    deleteProperty: () => false,
  });
  define(g, 'webkit', Object.freeze({ messageHandlers }));

  const settle = (v) => {
    const h = { state: 'fulfilled', value: v };
    let thenable = false;
    try { thenable = v !== null && (typeof v === 'object' || typeof v === 'function') && typeof v.then === 'function'; }
    catch (e) { thenable = false; }
    if (thenable) {
      h.state = 'pending';
      h.value = undefined;
      Promise.resolve(v).then((r) => { h.state = 'fulfilled'; h.value = r; },
                             (e) => { h.state = 'rejected'; h.value = e; });
    }
    return h;
  };
  const read = (h) => {
    if (h.state === 'rejected') return S({ state: 'rejected', reason: toText(h.value) });
    if (h.state === 'pending') return S({ state: 'pending' });
    let j;
    try { j = S(h.value); } catch (e) { return S({ state: 'error', reason: String(e) }); }
    return '{"state":"fulfilled","value":' + (j === undefined ? 'null' : j) + '}';
  };
  // What the script of a page loaded from a document file (an HTML page of the
  // host) runs it with; it takes it at its start, and the frame takes it away
  // once the page's own script ran:
  //   file(path): the text the page's origin serves at that path, or null;
  //   run(code, uri): a classic script, now, under its own name; one that throws
  //     is a page error and the caller goes on;
  //   later(fn): after the page's own script, each a turn of the engine of its
  //     own (the microtasks run in between), in order;
  //   error(message): a page error;
  //   submit(url, method, body, user): a form's submission, a navigation of the
  //     main frame to a path on the origin ("/done.html?q=1") or a URL elsewhere.
  const documentKey = Symbol.for('kestrane-sim.document');
  Object.defineProperty(g, documentKey, {
    value: Object.freeze({
      file: (path) => native('file', String(path)),
      run: (code, uri) => { native('run', String(code), String(uri)); },
      later: (fn) => { if (typeof fn === 'function') native('later', fn); },
      error: (message) => { native('error', String(message)); },
      submit: (url, method, body, user) => { native('submit', String(url), String(method), String(body), Boolean(user)); },
    }),
    configurable: true, writable: false, enumerable: false,
  });
  const endLoading = () => { delete g[documentKey]; };
  return { fireTimer, settle, read, endLoading };
})
