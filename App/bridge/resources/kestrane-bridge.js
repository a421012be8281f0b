// Kestrane page-side API: window.IOSNative, the page callbacks the native side
// answers through, and a fallback Notification. Installed at document start in
// every frame and run once in the document shown at attach time; the ready flag
// makes every run after the first in one window do nothing.
(function () {
  try {
    if (window.__kestraneIOSReady) return;
    window.__kestraneIOSReady = true;

    // Posting never throws to the page: a message that cannot be posted is lost.
    var post = function (payload) {
      try {
        window.webkit.messageHandlers.kestraneNative.postMessage(payload);
      } catch (e) {}
    };

    // Or-coercion: anything that counts as false becomes the fallback ("" unless
    // given), anything else its string form.
    var orText = function (value, fallback) {
      if (value) return String(value);
      return fallback === undefined ? '' : fallback;
    };

    // Null-coercion: only undefined and null become "".
    var nullText = function (value) {
      return value === undefined || value === null ? '' : String(value);
    };

    var hasOwn = function (map, key) {
      return Object.prototype.hasOwnProperty.call(map, key);
    };

    // A secure request settles exactly once and never rejects: with the answer
    // delivered through __kestraneSecureResult, with "" when no answer came
    // within 4000 ms, or with "" at once when the request cannot be set up.
    //
    // The 4000 ms timer of a request answered in time is cleared when the answer
    // settles it: it would only have found the id gone, and thousands of live
    // timers under back-to-back requests cost the web process more than the
    // requests themselves. `timers` is private to this run: id -> the timer and
    // the pending map the request went into (an answer taken from another map,
    // after the page replaced the global one, leaves this request's timer alone).
    var timers = {};
    var clearSettledTimer = function (pending, id) {
      if (!hasOwn(timers, id)) return;
      var timer = timers[id];
      if (timer.pending !== pending || hasOwn(pending, id)) return;
      delete timers[id];
      clearTimeout(timer.handle);
    };
    var secureRequest = function (prefix, action, text) {
      return new Promise(function (resolve) {
        try {
          var id = prefix + Math.random().toString(36).slice(2) + Date.now().toString(36);
          if (window.__kestraneSecurePending === undefined) window.__kestraneSecurePending = {};
          var pending = window.__kestraneSecurePending;
          pending[id] = resolve;
          post({ action: action, id: id, data: orText(text) });
          var handle = setTimeout(function () {
            try {
              if (hasOwn(timers, id) && timers[id].handle === handle) delete timers[id];
              if (hasOwn(pending, id)) {
                delete pending[id];
                resolve('');
              }
            } catch (e) {}
          }, 4000);
          timers[id] = { handle: handle, pending: pending };
        } catch (e) {
          resolve('');
        }
      });
    };

    window.IOSNative = {
      getVersion: function () {
        return window.__kestraneVersion || '';
      },
      getBuild: function () {
        return window.__kestraneBuild || '';
      },
      notify: function (title, body, tag) {
        post({ action: 'notify', title: orText(title), body: orText(body), tag: orText(tag) });
      },
      scheduleReminder: function (id, title, body, iso) {
        post({ action: 'schedule', id: orText(id), title: orText(title), body: orText(body), at: orText(iso) });
      },
      cancelReminder: function (id) {
        post({ action: 'cancel', id: orText(id) });
      },
      notificationPermission: function () {
        return window.__kestraneNotificationPermission || 'default';
      },
      requestNotificationPermission: function () {
        post({ action: 'permission' });
      },
      setAudioRoute: function (route) {
        post({ action: 'audioRoute', route: orText(route, 'auto') });
      },
      checkForUpdate: function () {
        post({ action: 'update' });
      },
      openUrl: function (url) {
        post({ action: 'open', url: orText(url) });
      },
      secureEncrypt: function (text) {
        return secureRequest('sx', 'secureEncrypt', text);
      },
      secureDecrypt: function (text) {
        return secureRequest('sd', 'secureDecrypt', text);
      },
      secureWipe: function () {
        try {
          post({ action: 'secureWipe' });
        } catch (e) {}
      }
    };

    window.__kestraneNativePermission = function (state) {
      window.__kestraneNotificationPermission = state;
      try {
        if (window.Notification) window.Notification.permission = state;
      } catch (e) {}
    };

    window.__kestraneSecureResult = function (id, value) {
      try {
        var pending = window.__kestraneSecurePending;
        if (!pending || !hasOwn(pending, id)) return;
        var resolve = pending[id];
        delete pending[id];
        if (typeof resolve === 'function') resolve(orText(value));
        clearSettledTimer(pending, id);
      } catch (e) {}
    };

    window.__kestraneVersionInfo = function (version, build) {
      window.__kestraneVersion = version;
      window.__kestraneBuild = build;
    };

    if (window.Notification === undefined) {
      // Web code written for browser notifications reaches the native ones. It
      // posts whatever the permission: the native side checks it.
      var KestraneNotification = function (title, options) {
        var opts = options === undefined || options === null ? {} : options;
        try {
          post({ action: 'notify', title: nullText(title), body: nullText(opts.body), tag: nullText(opts.tag) });
        } catch (e) {}
        this.title = title;
        this.body = opts.body || '';
        this.tag = opts.tag || '';
      };
      KestraneNotification.permission = window.__kestraneNotificationPermission || 'default';
      KestraneNotification.requestPermission = function () {
        post({ action: 'permission' });
        return Promise.resolve(KestraneNotification.permission);
      };
      window.Notification = KestraneNotification;
    }
  } catch (e) {}
})();
