// The script of a page loaded from an HTML file: a function of the DOM
// library's maker, the document's text, its name and the texts of its `src`
// scripts by their attribute. It gives the frame a DOM of the document as
// `document` (its ready states and DOMContentLoaded those of the frame's
// document life) with the DOM's classes, then runs the document's scripts in
// order, each under its own name; one that throws is a page error and the next
// ones still run.
(function (makeDom, html, name, sources) {
  'use strict';
  const g = globalThis;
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
  const origin = g.location.origin;
  const classic = /^$|^(text|application)\/(x-)?(java|ecma)script$/i;
  for (const script of Array.from(document.querySelectorAll('script'))) {
    if (!classic.test((script.getAttribute('type') || '').trim())) continue;
    const src = script.getAttribute('src');
    const code = src === null ? script.textContent : sources[src];
    if (code === undefined) continue;
    const uri = origin + '/' + (src === null ? name : src);
    try {
      (0, eval)(code);
    } catch (e) {
      // Thrown again from a turn of its own, where the frame records it, under
      // the script's name (the engine names no evaluated code).
      if (e !== null && typeof e === 'object' && !e.sourceURL)
        try { Object.defineProperty(e, 'sourceURL', { value: uri, configurable: true }); } catch (x) {}
      setTimeout(() => { throw e; }, 0);
    }
  }
})
