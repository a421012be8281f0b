// Run after state_write.js with the same --state DIR: a new process sees what the
// last one stored.
assertEqual(device.keychain('svc', 'acct'), { data: 'AAECAwQ=' });
assertEqual(device.defaults('kestrane_update_dismissed_build'), { type: 'integer', value: 58 });
assertEqual(device.defaults('kestrane_update_last_check'), { type: 'date', value: 1700000000.5 });
assertEqual(device.defaults('missing'), null);
let message = null;
try { device.defaults(); } catch (e) { message = e.message; }
assertEqual(message, 'device.defaults: with --state, ask for one key: device.defaults(key)');
