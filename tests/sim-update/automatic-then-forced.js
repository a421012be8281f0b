// The launched system: the automatic check 3.5 s after attaching finds build 58
// (local 57) and shows the prompt over the shell's window; "لاحقاً" stores 58.
// The page then asks for a check: forced, it runs at once, ignores the dismissal
// and shows 58 again; "تحديث" opens the download page and stores nothing. The
// page is told nothing about any of it.
const manifest = 'https://kestrane.example/downloads/platform-version.json';
const title = 'فيه نسخة أحدث';
const message = 'نسخة جديدة من منصة كسترين جاهزة. تحديثها مش هيمسح أي حاجة عندك.';
const actions = [{ title: 'تحديث', style: 'default' }, { title: 'لاحقاً', style: 'cancel' }];

device.respond('/downloads/platform-version.json', { body: { ios: { build: 58, notes: 'x' } }, delay: 0.25 });
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
const attachedAt = device.now();
const evalsAfterAttach = device.effects('eval').length;

device.run(3.4);
assertEqual(device.effects('http.request').length, 0, 'nothing before 3.5 s');
device.run(0.1);
const requests = device.effects('http.request');
assertEqual(requests.length, 1, 'the automatic check');
assertEqual(requests[0].t, attachedAt + 3.5, 'at 3.5 s');
const seconds = Math.trunc(attachedAt + 3.5);
assertEqual(requests[0], { t: attachedAt + 3.5, queue: 'main', kind: 'http.request', url: manifest + '?t=' + seconds,
  method: 'GET', timeout: 8, cachePolicy: 4 }, 'the request');
assertEqual(device.defaults('kestrane_update_last_check'), { type: 'date', value: attachedAt + 3.5 },
  'the check date, as a date, before the answer');
assertEqual(device.alert(), null, 'no prompt before the answer');

device.run(0.25);
assertEqual(device.alert(), { title, message, style: 'alert', actions }, 'the prompt');
const shown = device.effects('alert.present');
assertEqual(shown.length, 1, 'one prompt');
assertEqual(shown[0].t, attachedAt + 3.75, 'shown when the answer came');
device.tapAlert('لاحقاً');
device.run(0);
assertEqual(device.defaults('kestrane_update_dismissed_build'), { type: 'integer', value: 58 }, 'later stores 58');
assertEqual(device.alert(), null, 'the prompt closed');

// The page's check, right after: forced.
device.run(10);
device.page('IOSNative.checkForUpdate()');
device.run(0);
assertEqual(device.effects('http.request').length, 2, 'the forced check runs at once');
assertEqual(device.defaults('kestrane_update_last_check').value, device.now(), 'and replaces the date');
device.run(1);
assertEqual(device.alert(), { title, message, style: 'alert', actions }, 'forced: 58 offered despite the dismissal');
device.clearEffects();
device.tapAlert('تحديث');
device.run(0);
const opened = device.effects('open');
assertEqual(opened.map((e) => [e.url, e.options]), [['https://kestrane.example/apps/platform', {}]], 'download page');
assertEqual(device.effects('defaults.'), [], 'update stores nothing');
assertEqual(device.defaults('kestrane_update_dismissed_build').value, 58, 'the dismissal stays');

// An automatic check the same day would be throttled; none is made anyway (once
// per process). Nothing reached the page.
assertEqual(device.effects('eval').length, 0, 'no page callback after the update action');
assertEqual(device.page('typeof window.__kestraneUpdate'), 'undefined', 'no update global in the page');
print('ok');
