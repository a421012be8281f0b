// An expected page error that never comes fails the run.
device.expectPageError('an error this page never throws');
device.showWebView();
device.load('https://app.example', 'window.fine = true;');
device.run(1);
