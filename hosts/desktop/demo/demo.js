// The demo web application: one button per IOSNative call, its answer beside
// it; with #self-check in the address it runs every call once and reports each
// result on the console, one line per call, for the desktop host's self-check.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function toBase64(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary);
  }
  function fromBase64(b64) {
    const binary = atob(b64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }
  function inAnHour() {
    const d = new Date(Date.now() + 3600 * 1000);
    d.setSeconds(0, 0);
    return d.toISOString().replace('.000Z', 'Z');
  }

  // Permission answers arrive through __kestraneNativePermission; keep the page
  // script's callback and listen beside it.
  const permissionListeners = [];
  function watchPermission() {
    const original = window.__kestraneNativePermission;
    if (typeof original !== 'function' || original.__watched) return;
    const watched = function (state) {
      original(state);
      // A request is answered "granted" or "denied"; a "default" is the report
      // made when the bridge attached, which may arrive late.
      if (state !== 'default') permissionListeners.splice(0).forEach((listener) => listener(state));
    };
    watched.__watched = true;
    window.__kestraneNativePermission = watched;
  }
  function nextPermissionReport(timeoutMs) {
    return new Promise((resolve) => {
      permissionListeners.push(resolve);
      setTimeout(() => resolve(null), timeoutMs);
    });
  }

  let lastSealed = '';
  const calls = {
    getVersion: () => IOSNative.getVersion(),
    getBuild: () => IOSNative.getBuild(),
    notificationPermission: () => IOSNative.notificationPermission(),
    requestNotificationPermission: async () => {
      const report = nextPermissionReport(30000);
      IOSNative.requestNotificationPermission();
      return (await report) || '(no answer)';
    },
    notify: () => { IOSNative.notify($('n-title').value, $('n-body').value, $('n-tag').value); return 'posted'; },
    scheduleReminder: () => {
      if (!$('r-at').value) $('r-at').value = inAnHour();
      IOSNative.scheduleReminder($('r-id').value, $('n-title').value, $('n-body').value, $('r-at').value);
      return 'posted for ' + $('r-at').value;
    },
    cancelReminder: () => { IOSNative.cancelReminder($('r-id').value); return 'posted'; },
    setAudioRoute: () => { IOSNative.setAudioRoute($('a-route').value); return 'posted ' + $('a-route').value; },
    checkForUpdate: () => { IOSNative.checkForUpdate(); return 'posted'; },
    openUrl: () => { IOSNative.openUrl($('o-url').value); return 'posted'; },
    secureEncrypt: async () => (lastSealed = await IOSNative.secureEncrypt(toBase64($('s-text').value))),
    secureDecrypt: async () => {
      const plain = await IOSNative.secureDecrypt(lastSealed);
      return plain ? fromBase64(plain) : '';
    },
    secureWipe: () => { IOSNative.secureWipe(); return 'posted'; },
  };

  function show(name, value, ok) {
    const out = $('out-' + name);
    if (!out) return;
    out.textContent = value === '' ? '"" (empty)' : String(value);
    out.className = ok === undefined ? '' : ok ? 'ok' : 'bad';
  }

  document.querySelectorAll('button[data-call]').forEach((button) => {
    button.addEventListener('click', async () => {
      const name = button.dataset.call;
      if (!window.IOSNative) return show(name, 'the bridge is not attached', false);
      watchPermission();
      try {
        show(name, await calls[name]());
      } catch (e) {
        show(name, 'error: ' + e, false);
      }
    });
  });

  window.addEventListener('appUrlOpen', (event) => {
    const li = document.createElement('li');
    li.textContent = 'appUrlOpen ' + event.detail.url;
    $('events').appendChild(li);
    console.log('[demo] appUrlOpen ' + event.detail.url);
  });

  async function waitForBridge(timeoutMs) {
    const start = Date.now();
    while (Date.now() - start < timeoutMs) {
      if (window.IOSNative && window.__kestraneVersion !== undefined) return true;
      await sleep(100);
    }
    return !!window.IOSNative;
  }

  // ---- self-check ----
  async function selfCheck() {
    let passed = 0, failed = 0;
    const status = $('status');
    status.textContent = 'Self-check running…';
    const line = (ok, name, detail) => {
      ok ? passed++ : failed++;
      show(name, detail, ok);
      console.log('[self-check] ' + (ok ? 'ok   ' : 'FAIL ') + name + ': ' + detail);
    };
    const attached = await waitForBridge(15000);
    line(attached, 'attach', attached ? 'IOSNative present' : 'the page-side API never appeared');
    if (!attached) return console.log('[self-check] done');
    watchPermission();

    const version = IOSNative.getVersion();
    line(/^\d+(\.\d+)*$/.test(version), 'getVersion', JSON.stringify(version));
    const build = IOSNative.getBuild();
    line(/^\d+$/.test(build), 'getBuild', JSON.stringify(build));
    const state = IOSNative.notificationPermission();
    line(['default', 'granted', 'denied'].includes(state), 'notificationPermission', JSON.stringify(state));
    const answer = await calls.requestNotificationPermission();
    line(answer === 'granted', 'requestNotificationPermission', JSON.stringify(answer));

    IOSNative.notify('Kestrane self-check', 'إشعار تجريبي', 'self-check');
    line(true, 'notify', 'posted (the host confirms delivery)');
    const at = inAnHour();
    IOSNative.scheduleReminder('self-check-reminder', 'Kestrane self-check', 'تذكير', at);
    line(true, 'scheduleReminder', 'posted for ' + at);
    await sleep(500);  // the reminder is added on the notification center's queue; cancel after that
    IOSNative.cancelReminder('self-check-reminder');
    line(true, 'cancelReminder', 'posted');
    IOSNative.setAudioRoute('speaker');
    line(true, 'setAudioRoute', 'posted "speaker" (the host confirms the route)');
    IOSNative.checkForUpdate();
    line(true, 'checkForUpdate', 'posted');
    IOSNative.openUrl('https://kestrane.example/self-check');
    line(true, 'openUrl', 'posted (the host confirms the opener got it)');

    const text = 'مرحباً بالعالم — self-check';
    const sealed = await IOSNative.secureEncrypt(toBase64(text));
    const sealedBytes = sealed ? atob(sealed).length : 0;
    const plainBytes = new TextEncoder().encode(text).length;
    line(sealedBytes === plainBytes + 28, 'secureEncrypt', sealed ? sealed.slice(0, 24) + '… (' + sealedBytes + ' bytes)' : '""');
    const opened = await IOSNative.secureDecrypt(sealed);
    line(!!opened && fromBase64(opened) === text, 'secureDecrypt', opened ? JSON.stringify(fromBase64(opened)) : '""');
    const bad = await IOSNative.secureDecrypt('AAAA');
    line(bad === '', 'secureDecrypt (not a sealed form)', JSON.stringify(bad));
    IOSNative.secureWipe();
    const afterWipe = await IOSNative.secureDecrypt(sealed);
    line(afterWipe === '', 'secureWipe', 'the old sealed form no longer opens: ' + JSON.stringify(afterWipe));
    const fresh = await IOSNative.secureEncrypt(toBase64('after wipe'));
    const freshOpen = fresh ? await IOSNative.secureDecrypt(fresh) : '';
    line(!!freshOpen && fromBase64(freshOpen) === 'after wipe', 'secureEncrypt (new key)', fresh ? 'round trip under a new key' : '""');
    status.textContent = 'Self-check in the page: ' + passed + ' passed, ' + failed + ' failed';
    status.className = 'status ' + (failed ? 'bad' : 'ok');
    console.log('[self-check] done');
  }

  if (location.hash === '#self-check') {
    selfCheck();
  } else {
    waitForBridge(15000).then((attached) => {
      const status = $('status');
      status.textContent = attached
        ? 'Bridge attached — version ' + IOSNative.getVersion() + ' (build ' + IOSNative.getBuild() + ')'
        : 'The bridge did not attach.';
      status.className = 'status ' + (attached ? 'ok' : 'bad');
    });
  }
})();
