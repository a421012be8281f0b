// Shared by the secure-box drivers (prepended to each by CMake): assertions and
// one page call awaited through the main queue. (The pages have btoa/atob.)
function expect(ok, what) { if (!ok) throw new Error(what); }
const origin = 'https://app.kestrane.example';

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
