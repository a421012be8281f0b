// Ends with an uncaught error from a misused call: the run must fail and say where.
device.run(1);
device.tapAlert('OK');
print('not reached');
