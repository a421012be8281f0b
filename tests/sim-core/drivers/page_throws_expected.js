// The same page, with both of its errors expected by the driver: one as text,
// one as a regular expression given before the error happens.
assertEqual(device.expectPageError('boom at start'), 0, 'nothing matched before the page loaded');
device.expectPageError(/TypeError: null is not an object/i);
(0, eval)(read('page_throws.js'));
