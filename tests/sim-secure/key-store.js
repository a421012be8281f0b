// The device key in the simulated key store, through the page: made by the
// first request (even a decrypt of invalid text), read back afterwards,
// replaced when its length is wrong, destroyed by a wipe; a refused read and a
// failed add or commit leave the item as it was and answer "". (common.js comes
// first.)
const service = 'com.kestrane.platform.offline', account = 'eqpjkjr-bdx-t3';
const item = () => device.keychain(service, account);
const keyBytes = () => { const i = item(); return i && device.page('atob(' + JSON.stringify(i.data) + ').length'); };

device.launch();
device.showWebView();
device.load(origin, '');
device.run(1);

const encrypt = (text) => call('IOSNative.secureEncrypt(' + JSON.stringify(text) + ')');
const decrypt = (text) => call('IOSNative.secureDecrypt(' + JSON.stringify(text) + ')');
const kinds = () => device.effects().filter((e) => e.kind.startsWith('keychain.') || e.kind === 'random.copyBytes')
  .map((e) => e.kind + ':' + e.status);

// Fresh install: a decrypt of invalid text still makes and stores the key.
assert(item() === null, 'no item before the first request');
device.clearEffects();
assert(decrypt('not base64!') === '', 'invalid text answered');
const first = item();
assert(first && keyBytes() === 32 && first.accessible === 'kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly' &&
  first.synchronizable === false, 'stored item ' + JSON.stringify(first));
assert(JSON.stringify(kinds()) === JSON.stringify(['keychain.copyMatching:-25300', 'keychain.copyMatching:-25300',
  'random.copyBytes:0', 'keychain.add:0', 'keychain.transaction:0']), 'first request ' + JSON.stringify(kinds()));
assert(JSON.stringify(device.effects()).indexOf(first.data) < 0, 'the key appeared in the effects');

// Later requests read the same key and write nothing.
device.clearEffects();
const sealed = encrypt('c2VjcmV0');
assert(item().data === first.data, 'the key changed');
assert(device.effects('keychain.add').length === 0 && device.effects('keychain.delete').length === 0, 'wrote again');

// A wipe destroys the key, answers nothing; the next request makes a new one
// under which the old form no longer opens.
device.clearEffects();
assert(device.page('IOSNative.secureWipe() === undefined') === true, 'wipe returned something');
device.run(0.01);
assert(device.effects('eval').length === 0 && item() === null, 'wipe answered or kept the item');
assert(device.page('IOSNative.secureWipe(), 0') === 0, 'a second wipe with no item');
device.run(0.01);
assert(decrypt(sealed) === '', 'opened under a new key');
assert(item() && item().data !== first.data && keyBytes() === 32, 'no new key after wipe');

// An item of the wrong length is replaced.
for (const data of ['AAECAwQFBgcICQoLDA0ODw==', '', 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g']) {
  device.setKeychain(service, account, data);
  const form = encrypt('aGk=');
  assert(form.length === 4 * Math.ceil(30 / 3) && keyBytes() === 32 && item().data !== data, 'kept ' + data);
  assert(decrypt(form) === 'aGk=', 'replacement key does not open its own form');
}

// A refused read leaves the item and answers "". Until the store has been left
// alone for a while, the next requests answer "" without asking it; then one
// is served again.
const kept = item();
const keptForm = encrypt('aGk=');
const holdOff = 0.25;
for (const status of ['-25308', '-25293', '-25291']) {
  device.clearEffects();
  device.failNext('keychain.copyMatching', status);
  assert(encrypt('aGk=') === '', 'answered under refusal ' + status);
  assert(JSON.stringify(item()) === JSON.stringify(kept), 'item changed under refusal ' + status);
  assert(device.effects('keychain.add').length === 0 && device.effects('keychain.delete').length === 0,
    'wrote under refusal ' + status);
  device.clearEffects();
  assert(encrypt('aGk=') === '' && decrypt(keptForm) === '', 'served right after refusal ' + status);
  assert(kinds().length === 0, 'asked the store right after refusal ' + status + ': ' + JSON.stringify(kinds()));
  device.run(holdOff);
  assert(decrypt(keptForm) === 'aGk=' && item().data === kept.data, 'not served again after refusal ' + status);
}

// A failed add, or a failed commit, leaves the item and answers "" (the simulated
// store rolls a failed transaction back, as the desktop's file does; the secure
// box's unit tests cover a store that does not).
const odd = 'AAECAwQFBgcICQoLDA0ODw==';
for (const [operation, status] of [['keychain.add', '-25291'], ['keychain.transaction', '-25308']]) {
  device.setKeychain(service, account, odd);
  device.failNext(operation, status);
  assert(encrypt('aGk=') === '', operation + ' failure answered');
  assert(item().data === odd, operation + ' failure left ' + JSON.stringify(item()));
  device.run(holdOff);
}
// A failing random source: no key, nothing written.
device.setKeychain(service, account, odd);
device.failNext('random.copyBytes', '-25291');
assert(decrypt('AAAA') === '' && item().data === odd, 'random failure wrote a key');
assert(encrypt('aGk=').length === 40 && keyBytes() === 32, 'recovered after the failures');
