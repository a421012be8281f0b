// The key store as the phone's: items keyed by access group and the
// synchronizable flag beside the app's, a device locked before its first
// unlock, calls that take time, and another writer of the app's group.
const service = 'com.kestrane.platform.offline', account = 'eqpjkjr-bdx-t3';
const theirs = 'ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=';
const planted = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const otherGroup = 'OTHERTEAM1.com.example.shared';
launchWithPage('');

// The texts' base64 (the driver has no btoa): hi, x, race.
const b64 = { hi: 'aGk=', x: 'eA==', race: 'cmFjZQ==' };
const seal = (text) => call('IOSNative.secureEncrypt(' + JSON.stringify(b64[text]) + ')');
const open = (sealed) => call('IOSNative.secureDecrypt(' + JSON.stringify(sealed) + ')');
const wipe = () => { device.page('IOSNative.secureWipe(); 0'); device.run(0.01); };
const appItems = () => device.keychainItems(service, account).filter((i) => i.accessGroup !== otherGroup && !i.synchronizable);

const failed = [];
const cases = [
  {
    what: 'items of another group and a synchronizable one under the same name are neither read nor touched',
    setUp() {
      device.setKeychain(service, account, planted, { accessGroup: otherGroup });
      device.setKeychain(service, account, planted, { synchronizable: true });
    },
    check() {
      const sealed = seal('hi');
      assert(sealed.length === 40, 'sealed: ' + sealed);
      assert(appItems().length === 1 && appItems()[0].data !== planted, 'the app made its own key: ' + JSON.stringify(appItems()));
      wipe();
      const left = device.keychainItems(service, account);
      assert(left.length === 2 && left.every((i) => i.data === planted), 'the others stay: ' + JSON.stringify(left));
    },
  },
  {
    what: 'locked before the first unlock: no key made, then the stored key serves once unlocked',
    setUp() { device.setKeychain(service, account, planted); },
    check() {
      const before = seal('x');  // the key is there: sealed under it
      device.keychainSettings({ locked: true });
      device.clearEffects();
      assert(seal('hi') === '', 'a locked store answers ""');
      assert(open(before) === '', 'and opens nothing');
      const writes = device.effects('keychain.').filter((e) => e.kind === 'keychain.add' || e.kind === 'keychain.delete');
      assert(writes.every((e) => e.status === -25308), 'no write went through: ' + JSON.stringify(writes));
      device.keychainSettings({ locked: false });
      device.run(0.5);  // the secure box spares a store that refused for a moment
      assert(appItems().length === 1 && appItems()[0].data === planted, 'the key survived the locked requests');
      assert(open(before) === b64.x, 'unlocked, what was sealed opens');
    },
  },
  {
    what: 'calls that take time: one read a request, answered in order',
    setUp() { device.setKeychain(service, account, planted); },
    check() {
      device.keychainSettings({ callTime: 0.05 });
      device.clearEffects();
      const start = device.now();
      device.page('window.order = []; for (let i = 0; i < 10; i++) IOSNative.secureEncrypt(btoa("n" + i)).then((v) => order.push([i, v.length])); 0');
      device.run(0.01);
      const reads = device.effects('keychain.copyMatching').length;
      assert(reads === 10, 'reads: ' + reads);
      assert(Math.abs(device.now() - start - 0.5) < 0.02, 'the main thread was held for the ten reads: ' + (device.now() - start));
      device.run(1);
      const order = device.page('window.order');
      assert(JSON.stringify(order.map((o) => o[0])) === '[0,1,2,3,4,5,6,7,8,9]' && order.every((o) => o[1] === 40),
        'answered in order: ' + JSON.stringify(order));
      device.keychainSettings({ callTime: 0 });
    },
  },
  {
    what: 'another writer stores its key just before the app\'s add: the app uses theirs',
    setUp() { device.keychainRace(theirs); },
    check() {
      const sealed = seal('race');
      assert(device.effects('keychain.race').length === 1, 'the other writer came in');
      assert(appItems().length === 1 && appItems()[0].data === theirs, 'one key, theirs: ' + JSON.stringify(appItems()));
      assert(open(sealed) === b64.race, 'what was sealed then opens later');
    },
  },
];
for (const c of cases) {
  device.keychainSettings({ locked: false, callTime: 0, rollsBack: false });
  device.run(0.5);
  wipe();
  try {
    c.setUp();
    device.clearEffects();
    c.check();
  } catch (e) {
    failed.push(c.what + ': ' + e.message);
  }
}
if (failed.length) throw new Error(failed.length + ' of ' + cases.length + ' cases failed:\n' + failed.join('\n'));
print('ok');
