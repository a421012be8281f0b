// The Storage interface a page sees, case by case against what a browser
// answers: items as properties, key order, length, removal, the quota, and no
// storage for an opaque origin.
device.showWebView();
device.load('https://app.example', '');
// [expression, its value in a browser]
const cases = [
  ["localStorage.setItem('a', 1); [localStorage.getItem('a'), typeof localStorage.getItem('a')]", ['1', 'string']],
  ["localStorage.getItem('missing')", null],
  ["localStorage.b = {}; [localStorage.b, localStorage.getItem('b')]", ['[object Object]', '[object Object]']],
  ["[localStorage.length, localStorage.key(0), localStorage.key(1), localStorage.key(2)]", [2, 'a', 'b', null]],
  ["[Object.keys(localStorage), 'a' in localStorage, 'zz' in localStorage]", [['a', 'b'], true, false]],
  ["delete localStorage.a; localStorage.removeItem('nothing'); [localStorage.length, localStorage.a]", [1, null]],
  ["localStorage.setItem('getItem', 'x'); [typeof localStorage.getItem, localStorage.getItem('getItem')]",
    ['function', 'x']],
  ["(() => { try { localStorage.setItem('big', 'x'.repeat(6 * 1024 * 1024)); return 'stored'; } catch (e) { return e.name; } })()",
    'QuotaExceededError'],
  ["localStorage.getItem('big')", null],
  ["localStorage.clear(); [localStorage.length, sessionStorage.length]", [0, 0]],
  ["sessionStorage.setItem('s', 'v'); [sessionStorage.getItem('s'), localStorage.getItem('s')]", ['v', null]],
];
for (const [js, expected] of cases) assertEqual(device.page(js), expected, js);
device.load('null', '');
assertEqual(device.page("(() => { try { localStorage; return 'storage'; } catch (e) { return e.name; } })()"),
            'SecurityError', 'an opaque origin has no storage');
