// The same page, its rejections expected by the driver.
device.expectPageError(/Unhandled Promise Rejection: (Error: save failed|RangeError: no room)/);
(0, eval)(read('page_rejects.js'));
