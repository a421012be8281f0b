// The script of a page loaded from an HTML file: a function of the DOM
// library's maker, the document's text and its path on the page's origin
// ("/index.html"). It gives the frame a DOM of the document as `document` (its
// ready states and DOMContentLoaded those of the frame's document life) with
// the DOM's classes, and runs the document's scripts as a browser does, with
// what the frame gives a document page (frame-setup.js):
//  - the scripts of the parsed document, in document order, inline and `src`
//    alike, each a turn of its own before DOMContentLoaded; a `src` is a path
//    on the page's origin, whose files are those beside the HTML file;
//  - a script element the page inserts later runs when it is inserted (inline)
//    or in a turn of its own after it (`src`, then `load` on the element, or
//    `error` when the origin serves no such file); each runs once;
//  - a module script is a page error saying it is not run (the engine's
//    embedding API runs classic scripts only); other types are data, not run;
//  - forms: a click on a submit button (or `requestSubmit()`) fires `submit` on
//    its form, cancelable; one not cancelled, and `submit()`, navigates the
//    main frame to the form's action with its fields, as a browser does.
// A script that throws, or one that cannot be loaded, is a page error, and the
// next ones still run.
(function (makeDom, html, documentPath) {
  'use strict';
  const g = globalThis;
  const documentKey = Symbol.for('kestrane-sim.document');
  const kit = g[documentKey];
  delete g[documentKey];
  const shell = g.document;
  const dom = makeDom();
  const { document, window: domWindow } = dom.parseHTML(html);
  Object.defineProperty(document, 'readyState', { get: () => shell.readyState, configurable: true });
  for (const type of ['readystatechange', 'DOMContentLoaded'])
    shell.addEventListener(type, () => document.dispatchEvent(new domWindow.Event(type)));
  Object.defineProperty(g, 'document', { value: document, writable: true, configurable: true });
  for (const [key, value] of Object.entries(dom))
    if (typeof value === 'function' && /^[A-Z]/.test(key) && !(key in g) && key !== 'DOMParser')
      Object.defineProperty(g, key, { value, writable: true, configurable: true });
  if (!kit) return;  // not loaded as a document: no scripts of its own
  const origin = g.location.origin;
  const later = g.setTimeout;

  // A URL the page names, as a path on its origin ("/js/app.js?v=2"), or the
  // absolute URL when it is elsewhere. Relative to the document's path.
  const resolve = (url) => {
    url = String(url).trim();
    if (url.startsWith('//')) url = origin.slice(0, origin.indexOf(':') + 1) + url;
    if (/^[a-z][a-z0-9+.-]*:/i.test(url)) {
      const at = /^[^:]+:\/\/[^/?#]*/.exec(url);
      if (!at || at[0].toLowerCase() !== origin.toLowerCase()) return url;
      url = url.slice(at[0].length) || '/';
    }
    const split = url.search(/[?#]/);
    const tail = split < 0 ? '' : url.slice(split);
    let path = split < 0 ? url : url.slice(0, split);
    if (path === '') path = documentPath;
    else if (!path.startsWith('/')) path = documentPath.replace(/[^/]*$/, '') + path;
    const out = [];
    const segments = path.split('/').slice(1);
    segments.forEach((segment, i) => {
      const last = i === segments.length - 1;
      if (segment === '..') out.pop();
      if (segment === '..' || segment === '.') {
        if (last) out.push('');
      } else {
        out.push(segment);
      }
    });
    return '/' + out.join('/') + tail;
  };
  const fileOf = (path) => path.replace(/[?#].*$/, '');

  // --- scripts ----------------------------------------------------------------
  const classic = /^$|^(text|application)\/(x-)?(java|ecma)script$/i;
  const started = new WeakSet();
  const nameOf = (script) => {
    const src = script.getAttribute('src');
    return src === null ? 'an inline script' : 'the script ' + src;
  };
  const fire = (target, type) => target.dispatchEvent(new domWindow.Event(type));
  // Runs a script element (parser: one of the parsed document, now in its turn).
  const execute = (script, parser) => {
    if (started.has(script)) return;
    const type = (script.getAttribute('type') || '').trim();
    const module = /^module$/i.test(type);
    if (!module && !classic.test(type)) return;  // a data block
    started.add(script);
    if (module) {
      kit.error(origin + documentPath + ': ' + nameOf(script) +
                ' is a module script, which the simulated device does not run (classic scripts only)');
      return;
    }
    const src = script.getAttribute('src');
    if (src === null) {
      kit.run(script.textContent, origin + documentPath);
      return;
    }
    const load = () => {
      const path = resolve(src);
      const text = path.startsWith('/') ? kit.file(fileOf(path)) : null;
      if (text === null) {
        kit.error(origin + documentPath + ': ' + nameOf(script) + ' could not be loaded: ' +
                  (path.startsWith('/') ? origin + ' serves no file at ' + fileOf(path)
                                        : path + ' is not on ' + origin));
        fire(script, 'error');
        return;
      }
      kit.run(text, origin + fileOf(path));
      fire(script, 'load');
    };
    if (parser) load(); else later(load, 0);
  };
  for (const script of Array.from(document.querySelectorAll('script'))) kit.later(() => execute(script, true));
  // Scripts the page inserts: every insertion of the DOM goes through
  // insertBefore (appendChild, append, before, replaceWith, ...).
  const scriptsIn = (node) => {
    if (!node || node.nodeType !== 1 && node.nodeType !== 11) return [];
    const inner = Array.from(node.querySelectorAll ? node.querySelectorAll('script') : []);
    return node.localName === 'script' ? [node, ...inner] : inner;
  };
  const connected = (node) => {
    for (let n = node; n; n = n.parentNode) if (n === document) return true;
    return false;
  };
  const owners = new Set();
  for (const node of [document, document.documentElement, document.createElement('div'),
                      document.createDocumentFragment()])
    for (let p = Object.getPrototypeOf(node); p; p = Object.getPrototypeOf(p))
      if (Object.prototype.hasOwnProperty.call(p, 'insertBefore')) {
        owners.add(p);
        break;
      }
  // Markup set as text (innerHTML, outerHTML, insertAdjacentHTML) makes
  // scripts that never run, as in a browser.
  let markup = 0;
  for (const name of ['innerHTML', 'outerHTML', 'insertAdjacentHTML']) {
    let proto = document.createElement('div');
    while (proto && !Object.prototype.hasOwnProperty.call(proto, name)) proto = Object.getPrototypeOf(proto);
    if (!proto) continue;
    const d = Object.getOwnPropertyDescriptor(proto, name);
    const wrap = (fn) => function (...args) {
      ++markup;
      try { return fn.apply(this, args); } finally { --markup; }
    };
    Object.defineProperty(proto, name, d.set ? { ...d, set: wrap(d.set) } : { ...d, value: wrap(d.value) });
  }
  for (const proto of owners) {
    const insertBefore = proto.insertBefore;
    Object.defineProperty(proto, 'insertBefore', {
      value: function (node, before) {
        const scripts = scriptsIn(node);  // a fragment is empty once inserted
        const r = insertBefore.call(this, node, before === undefined ? null : before);
        for (const s of scripts)
          if (markup) started.add(s);
          else if (connected(s)) execute(s, false);
        return r;
      },
      writable: true, configurable: true,
    });
  }

  // --- forms ------------------------------------------------------------------
  const lower = (el, name) => (el.getAttribute(name) || '').trim().toLowerCase();
  const isSubmitButton = (el) => !!el && el.nodeType === 1 &&
    ((el.localName === 'button' && !['button', 'reset'].includes(lower(el, 'type'))) ||
     (el.localName === 'input' && ['submit', 'image'].includes(lower(el, 'type'))));
  const formOf = (el) => {
    if (el.hasAttribute('form')) {
      const f = document.getElementById(el.getAttribute('form'));
      return f && f.localName === 'form' ? f : null;
    }
    return el.closest('form');
  };
  const disabled = (el) => el.hasAttribute('disabled') || !!el.closest('fieldset[disabled]');
  // The form's fields as application/x-www-form-urlencoded text.
  const encode = (s) => encodeURIComponent(s).replace(/%20/g, '+');
  const fields = (form, submitter) => {
    const pairs = [];
    for (const el of Array.from(document.querySelectorAll('input, select, textarea, button'))) {
      if (formOf(el) !== form || disabled(el)) continue;
      const name = el.getAttribute('name');
      if (!name) continue;
      const type = lower(el, 'type');
      if (el.localName === 'button' || (el.localName === 'input' && ['submit', 'image', 'reset', 'button'].includes(type))) {
        if (el === submitter) pairs.push([name, el.getAttribute('value') || '']);
        continue;
      }
      if (el.localName === 'input' && ['checkbox', 'radio'].includes(type)) {
        if ('checked' in el ? el.checked : el.hasAttribute('checked')) pairs.push([name, el.getAttribute('value') || 'on']);
        continue;
      }
      if (el.localName === 'select') {
        const chosen = Array.from(el.querySelectorAll('option')).filter((o) => o.hasAttribute('selected'));
        const options = chosen.length ? chosen : Array.from(el.querySelectorAll('option')).slice(0, 1);
        for (const o of options) pairs.push([name, o.hasAttribute('value') ? o.getAttribute('value') : o.textContent]);
        continue;
      }
      const value = typeof el.value === 'string' ? el.value : el.localName === 'textarea' ? el.textContent : '';
      pairs.push([name, value]);
    }
    return pairs.map(([k, v]) => encode(k) + '=' + encode(v)).join('&');
  };
  const navigate = (form, submitter, user) => {
    const from = (name) => (submitter && submitter.hasAttribute('form' + name) ? submitter.getAttribute('form' + name)
                                                                                : form.getAttribute(name));
    const method = (from('method') || 'get').trim().toLowerCase();
    if (method === 'dialog') return;  // closes its dialog: no navigation
    const action = from('action');
    let url = resolve(action === null || action.trim() === '' ? documentPath : action);
    const body = fields(form, submitter);
    if (method !== 'post') {
      url = url.replace(/[?#].*$/, '') + '?' + body;
      kit.submit(url, 'get', '', user);
    } else {
      kit.submit(url, 'post', body, user);
    }
  };
  const submit = (form, submitter, user) => {
    const event = new domWindow.Event('submit', { bubbles: true, cancelable: true });
    event.submitter = submitter;
    if (form.dispatchEvent(event)) navigate(form, submitter, user);
  };
  // A click's default action, once the click went through its listeners.
  const EventTarget = dom.EventTarget.prototype;
  const dispatchEvent = EventTarget.dispatchEvent;
  Object.defineProperty(EventTarget, 'dispatchEvent', {
    value: function (event) {
      const r = dispatchEvent.call(this, event);
      if (event && event.type === 'click' && !event.defaultPrevented && isSubmitButton(this) && !disabled(this)) {
        const form = formOf(this);
        if (form && connected(form)) submit(form, this, true);
      }
      return r;
    },
    writable: true, configurable: true,
  });
  // The DOM makes a form a plain HTMLElement: each becomes an HTMLFormElement,
  // parsed or made later (the parser makes its elements with createElement).
  const Form = dom.HTMLFormElement.prototype;
  for (const form of Array.from(document.querySelectorAll('form'))) Object.setPrototypeOf(form, Form);
  const createElement = document.createElement;
  Object.defineProperty(document, 'createElement', {
    value: function (...args) {
      const el = createElement.apply(this, args);
      if (el && el.localName === 'form') Object.setPrototypeOf(el, Form);
      return el;
    },
    writable: true, configurable: true,
  });
  Object.defineProperty(Form, 'requestSubmit', {
    value: function requestSubmit(submitter = null) {
      if (submitter !== null) {
        if (!isSubmitButton(submitter)) throw new TypeError('The submitter is not a submit button.');
        if (formOf(submitter) !== this) throw new g.DOMException('The submitter is not owned by this form.', 'NotFoundError');
      }
      if (connected(this)) submit(this, submitter, false);
    },
    writable: true, configurable: true,
  });
  Object.defineProperty(Form, 'submit', {
    value: function submit() { if (connected(this)) navigate(this, null, false); },
    writable: true, configurable: true,
  });
})
