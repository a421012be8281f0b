// Shared by the secure-box drivers (prepended to each by CMake): one page call
// awaited through the main queue. (The pages have btoa/atob.)
const origin = 'https://app.kestrane.example';

// One page call (a JS expression giving a promise); the value it resolved with
// once the main queue ran.
let calls = 0;
const call = (js) => {
  const name = '__answer' + (++calls);
  device.page('(' + js + ').then((v) => { window.' + name + ' = v; }), 0');
  device.run(0.01);
  const value = device.page('window.' + name);
  assert(typeof value === 'string', js + ' did not resolve: ' + JSON.stringify(value));
  return value;
};

// Page code: bytes(n), a fixed pattern of n bytes as base64.
const bytesPageJs = `
  window.bytes = (n) => { let s = ''; for (let i = 0; i < n; i++) s += String.fromCharCode((i * 31 + 7) & 255); return btoa(s); };
`;

// Launches the app and shows a page at `origin` with bytes(n) and `pageJs`; with
// `key` (base64), the secure box's key is stored before the launch.
function launchWithPage(pageJs, key) {
  if (key !== undefined) device.setKeychain('com.kestrane.platform.offline', 'eqpjkjr-bdx-t3', key);
  device.launch();
  device.showWebView();
  device.load(origin, bytesPageJs + (pageJs || ''));
  device.run(1);
}
