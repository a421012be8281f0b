// Run with --state DIR (empty): the stores are the SQLite files there.
assertEqual(device.keychain('svc', 'acct'), null);
device.setKeychain('svc', 'acct', 'AAECAwQ=');
device.setDefault('kestrane_update_dismissed_build', 'integer', 58);
device.setDefault('kestrane_update_last_check', 'date', 1700000000.5);
assertEqual(device.keychain('svc', 'acct'), { data: 'AAECAwQ=' });
