// Run by UpdateHttpsTest with --ca-file and --update-origin set to a loopback
// server that announces build 58: the launched system's automatic check goes
// over the real HTTPS session; its answer enters virtual time as it arrives.
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(3.5);
assertEqual(device.effects('http.request').length, 1, 'the automatic check');
const deadline = Date.now() + 20000;  // real time: the server is real
while (device.effects('http.response').length + device.effects('http.failure').length === 0 && Date.now() < deadline)
  device.run(0);
assertEqual(device.effects('http.failure'), [], 'no failure');
assertEqual(device.effects('http.response').map((e) => e.status), [200], 'answered');
device.run(0);
assertEqual(device.alert() && device.alert().title, 'فيه نسخة أحدث', 'the prompt');
device.tapAlert('لاحقاً');
device.run(0);
assertEqual(device.defaults('kestrane_update_dismissed_build'), { type: 'integer', value: 58 }, 'later stores 58');
print('ok');
