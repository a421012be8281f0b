// What the driver's context runs before the driver: a function of the host's
// entry point and its printer that defines the globals a driver script uses
// (`device`, `read`, `print`, `assert`, `assertEqual`); every device call goes
// through the host's entry point as JSON.
(function (host, hostPrint) {
  'use strict';
  const g = globalThis;
  const toText = (x) => {
    if (typeof x === 'string') return x;
    if (x instanceof Error) return String(x);
    if (x !== null && typeof x === 'object') {
      try { const j = JSON.stringify(x); if (j !== undefined) return j; } catch (e) {}
    }
    return String(x);
  };
  g.print = (...args) => { hostPrint(args.map(toText).join(' ')); };
  // Deep equality of JSON values, member order aside.
  const canonical = (v) => JSON.stringify(v, (k, x) =>
    x !== null && typeof x === 'object' && !Array.isArray(x)
      ? Object.keys(x).sort().reduce((o, key) => { o[key] = x[key]; return o; }, {}) : x);
  g.assertEqual = (actual, expected, what) => {
    const a = canonical(actual), e = canonical(expected);
    if (a !== e) throw new Error((what ? what + ': ' : '') + 'expected ' + e + ', got ' + a);
  };
  g.assert = (condition, what) => { if (!condition) throw new Error('assertion failed' + (what ? ': ' + what : '')); };
  const script = (x) => (typeof x === 'function' ? '(' + String(x) + ')();' : x);
  const call = (op, ...args) => {
    while (args.length && args[args.length - 1] === undefined) args.pop();
    let json;
    try { json = JSON.stringify(args); } catch (e) { throw new Error('device.' + op + ': arguments are not JSON: ' + e.message); }
    const r = JSON.parse(host(op, json));
    if (r.error !== undefined) throw new Error('device.' + op + ': ' + r.error);
    return r.value;
  };
  const permission = Object.create(null, {
    status: { get: () => call('permission').status, set: (v) => { call('setPermission', { status: v }); }, enumerable: true },
    grant: { get: () => call('permission').grant, set: (v) => { call('setPermission', { grant: v }); }, enumerable: true },
    toJSON: { value: () => call('permission') },
  });
  const device = {
    launch: () => call('launch'),
    showWebView: (options) => call('showWebView', options),
    load: (origin, pageJs) => call('load', origin, script(pageJs)),
    loadFile: (origin, path) => call('loadFile', origin, path),
    addFrame: (origin, pageJs) => call('addFrame', origin, script(pageJs)),
    navigate: (origin, pageJs, options) => call('navigate', origin, script(pageJs), options),
    goBack: (options) => call('goBack', options),
    terminateWebProcess: () => call('terminateWebProcess'),
    webProcess: (settings) => call('webProcess', settings),
    page: (js, frameIndex) => call('page', script(js), frameIndex),
    run: (seconds) => call('run', seconds),
    now: () => call('now'),
    setClock: (when) => call('setClock', when),
    effects: (kindPrefix) => call('effects', kindPrefix),
    clearEffects: () => call('clearEffects'),
    routeChange: (change) => call('routeChange', change),
    plug: (port) => call('plug', port),
    unplug: (type) => call('unplug', type),
    failNext: (operation, description) => call('failNext', operation, description),
    alert: () => call('alert'),
    tapAlert: (title) => call('tapAlert', title),
    keychain: (service, account) => call('keychain', service, account),
    setKeychain: (service, account, base64, attributes) => call('setKeychain', service, account, base64, attributes),
    keychainItems: (service, account) => call('keychainItems', service, account),
    keychainSettings: (settings) => call('keychainSettings', settings),
    keychainRace: (base64) => call('keychainRace', base64),
    defaults: (key) => call('defaults', key),
    setDefault: (key, type, value) => call('setDefault', key, type, value),
    removeDefault: (key) => call('removeDefault', key),
    respond: (pathPrefix, answer) => call('respond', pathPrefix, answer),
    notifications: () => call('notifications'),
    audio: () => call('audio'),
    destroyWebView: () => call('destroyWebView'),
    webViews: () => call('webViews'),
    selectWebView: (name) => call('selectWebView', name),
    arrange: (layout) => call('arrange', layout),
    openURL: (url, options) => call('openURL', url, options),
    continueUserActivity: (activity) => call('continueUserActivity', activity),
    restore: (objects) => call('restore', objects),
    setForwarderAnswer: (answer) => call('setForwarderAnswer', answer),
    expectPageError: (pattern) =>
      call('expectPageError', pattern instanceof RegExp ? { source: pattern.source, flags: pattern.flags } : pattern),
    lifecycle: (name) => call('lifecycle', name),
    bundle: () => call('bundle'),
    addHandler: (name) => call('addHandler', name),
    removeHandler: (name) => call('removeHandler', name),
  };
  Object.defineProperty(device, 'permission', {
    get: () => permission,
    set: (v) => { call('setPermission', v); },
    enumerable: true,
  });
  Object.defineProperty(device, 'start', { value: call('info').start, enumerable: true });
  g.device = Object.freeze(device);
  g.read = (path) => {
    try { return call('read', path); } catch (e) { throw new Error(e.message.replace(/^device[.]read/, 'read')); }
  };
})
