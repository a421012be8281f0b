// TypeScript declarations of the page API the app's page script publishes.
// See page-api.md beside this file for what each member does.

/**
 * What `setAudioRoute` accepts. At run time any other text is posted as it is and handled
 * natively as "auto", and a value that counts as false means "auto". On the phone "earpiece"
 * gives the call profile's default output, the built-in speaker (page-api.md, "What the audio
 * routes give").
 */
type KestraneAudioRoute = 'speaker' | 'earpiece' | 'auto' | 'release';

/**
 * An ISO 8601 Internet date-time with a time-zone designator, as `Date.prototype.toISOString()`
 * gives it ("2026-03-01T06:30:00.000Z") or written with an offset ("2026-03-01T09:30:00+03:00").
 * At run time a `Date` object is turned into its `toString()` text, which is no ISO 8601 date, and
 * an unreadable date is shown at once: pass the text.
 */
type KestraneDateTime = `${number}-${number}-${number}T${number}:${number}:${string}`;

/** The notification permission as the page sees it. */
type KestranePermissionState = 'granted' | 'denied' | 'default';

/**
 * The page-side API. The declarations type what a page should pass. At run time every argument is
 * turned into text with or-coercion whatever its type: a value that counts as false becomes ""
 * (or the stated default), any other `String(value)`, so an object arrives as "[object Object]"
 * and a number as its digits. No member throws.
 */
interface KestraneIOSNative {
  /** The app's version, or "" before the version info arrived (and in sub-frames). */
  getVersion(): string;
  /** The app's build number as text, or "" likewise. */
  getBuild(): string;
  /** Shows a notification now when notifications are allowed; the same non-empty tag replaces the last one. */
  notify(title?: string, body?: string, tag?: string): void;
  /**
   * A one-time reminder at `iso`, an ISO 8601 date-time with a zone ("2026-03-01T09:30:00+03:00"),
   * fired at the start of that minute; past, unreadable or empty dates are shown at once.
   * Reminders are dropped without a word while the permission is not "granted": ask first.
   */
  scheduleReminder(id: string, title: string, body: string, iso: KestraneDateTime): void;
  /** Withdraws a reminder that has not fired yet. */
  cancelReminder(id: string): void;
  /** The permission last reported to this window; "default" before the first report. */
  notificationPermission(): KestranePermissionState;
  /** Asks for the permission; the answer arrives later (see `notificationPermission`). */
  requestNotificationPermission(): void;
  /** Chooses the audio output; none or "" means "auto". */
  setAudioRoute(route?: KestraneAudioRoute): void;
  /** Checks the maker's site for a newer build now and offers it in a dialog. */
  checkForUpdate(): void;
  /** Opens the URL with the system's handler for its scheme. */
  openUrl(url: string | URL): void;
  /**
   * Seals the bytes whose base64 text is given (standard alphabet, padded: `btoa` of a byte
   * string, or `Uint8Array.prototype.toBase64`). Never rejects: the sealed form, or "" on any
   * failure or after 4000 ms without an answer.
   */
  secureEncrypt(base64: string): Promise<string>;
  /** Opens a sealed form: the base64 text of its bytes, or "" on any failure or after 4000 ms. */
  secureDecrypt(sealed: string): Promise<string>;
  /** Destroys the device key: no sealed form made so far can be opened again. */
  secureWipe(): void;
}

/** The detail of the `appUrlOpen` event: a URL handed to the app (a deep link or a browsing link). */
interface KestraneAppUrlOpenDetail {
  url: string;
}

interface Window {
  readonly IOSNative: KestraneIOSNative;
  /** True once the page script has run in this window. */
  readonly __kestraneIOSReady?: boolean;
  /** Page callbacks, defined by the page script; the native side calls them. Do not replace them. */
  __kestraneVersionInfo(version: string, build: string): void;
  __kestraneNativePermission(state: KestranePermissionState): void;
  __kestraneSecureResult(id: string, value: string): void;
}

interface WindowEventMap {
  appUrlOpen: CustomEvent<KestraneAppUrlOpenDetail>;
}

declare var IOSNative: KestraneIOSNative;

// `toISOString()` always gives the extended form with a "Z" zone, so its text is a reminder time.
interface Date {
  toISOString(): KestraneDateTime;
}
