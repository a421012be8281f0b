// Shared by the secure-box drivers (prepended to each by CMake): assertions,
// a base64 for the pages, and one page call awaited through the main queue.
function expect(ok, what) { if (!ok) throw new Error(what); }
const origin = 'https://app.kestrane.example';

// The pages of the simulated device have no btoa/atob: a plain base64 of
// strings of byte characters, written out here (the standard alphabet, padded).
const pageBase64 = `
  const A = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  window.btoa = (s) => { let out = ''; for (let i = 0; i < s.length; i += 3) {
    const n = (s.charCodeAt(i) << 16) | ((s.charCodeAt(i + 1) || 0) << 8) | (s.charCodeAt(i + 2) || 0);
    out += A[n >> 18 & 63] + A[n >> 12 & 63] + (i + 1 < s.length ? A[n >> 6 & 63] : '=') + (i + 2 < s.length ? A[n & 63] : '=');
  } return out; };
  window.atob = (t) => { let out = ''; for (let i = 0; i < t.length; i += 4) {
    const n = (A.indexOf(t[i]) << 18) | (A.indexOf(t[i + 1]) << 12) | ((A.indexOf(t[i + 2]) & 63) << 6) | (A.indexOf(t[i + 3]) & 63);
    out += String.fromCharCode(n >> 16 & 255) + (t[i + 2] !== '=' ? String.fromCharCode(n >> 8 & 255) : '') +
      (t[i + 3] !== '=' ? String.fromCharCode(n & 255) : '');
  } return out; };
`;

// One page call (a JS expression giving a promise); the value it resolved with
// once the main queue ran.
let calls = 0;
const call = (js) => {
  const name = '__answer' + (++calls);
  device.page('(' + js + ').then((v) => { window.' + name + ' = v; }), 0');
  device.run(0.01);
  const value = device.page('window.' + name);
  expect(typeof value === 'string', js + ' did not resolve: ' + JSON.stringify(value));
  return value;
};
