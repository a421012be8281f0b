// Wraps the page's console methods: each call goes to `send(level, text)` as
// well as to the console. Browsers' format: a first string argument takes
// %s %d %i %f %o %O %c from the ones after it; then every argument, strings as
// they are, others as JSON when that gives text, else as String() does. Levels
// are WebKitConsoleMessageLevel's numbers: info 0, log 1, warning 2, error 3,
// debug 4.
(function (send) {
  var show = function (v) {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    if (typeof v === 'object' && v !== null) {
      try {
        var json = JSON.stringify(v);
        if (json !== undefined) return json;
      } catch (e) {}
    }
    try { return String(v); } catch (e) { return Object.prototype.toString.call(v); }
  };
  var format = function (args) {
    var rest = Array.prototype.slice.call(args);
    var out = [];
    if (typeof rest[0] === 'string' && rest.length > 1) {
      var first = rest.shift();
      out.push(first.replace(/%([sdifoOc%])/g, function (all, kind) {
        if (kind === '%') return '%';
        if (!rest.length) return all;
        var v = rest.shift();
        if (kind === 'c') return '';
        if (kind === 'd' || kind === 'i') return String(parseInt(v, 10));
        if (kind === 'f') return String(parseFloat(v));
        return show(v);
      }));
    }
    return out.concat(rest.map(show)).join(' ');
  };
  var methods = { log: 1, info: 0, warn: 2, error: 3, debug: 4, trace: 1, dir: 1 };
  Object.keys(methods).forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') return;
    var wrapped = function () {
      try { send(methods[name], format(arguments)); } catch (e) {}
      return original.apply(this, arguments);
    };
    Object.defineProperty(console, name, { value: wrapped, writable: true, configurable: true, enumerable: true });
  });
  var assert = console.assert;
  if (typeof assert === 'function') {
    Object.defineProperty(console, 'assert', {
      value: function (condition) {
        if (!condition) {
          try { send(3, 'Assertion failed' + (arguments.length > 1 ? ': ' + format(Array.prototype.slice.call(arguments, 1)) : '')); } catch (e) {}
        }
        return assert.apply(this, arguments);
      },
      writable: true, configurable: true, enumerable: true
    });
  }
})
