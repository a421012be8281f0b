// TypeScript declarations of the page API the app's page script publishes.
// See page-api.md beside this file for what each member does.

/** What `setAudioRoute` accepts; any other text is posted as it is and ignored natively. */
type KestraneAudioRoute = 'speaker' | 'earpiece' | 'auto' | 'release';

/** The notification permission as the page sees it. */
type KestranePermissionState = 'granted' | 'denied' | 'default';

/**
 * The page-side API. Every argument is turned into text with or-coercion: a value that counts as
 * false becomes "" (or the stated default), any other `String(value)`. No member throws.
 */
interface KestraneIOSNative {
  /** The app's version, or "" before the version info arrived (and in sub-frames). */
  getVersion(): string;
  /** The app's build number as text, or "" likewise. */
  getBuild(): string;
  /** Shows a notification now when notifications are allowed; the same non-empty tag replaces the last one. */
  notify(title?: unknown, body?: unknown, tag?: unknown): void;
  /**
   * A one-time reminder at `iso`, an ISO 8601 date-time with a zone ("2026-03-01T09:30:00+03:00"),
   * fired at the start of that minute; past, unreadable or empty dates are shown at once.
   */
  scheduleReminder(id?: unknown, title?: unknown, body?: unknown, iso?: unknown): void;
  /** Withdraws a reminder that has not fired yet. */
  cancelReminder(id?: unknown): void;
  /** The permission last reported to this window; "default" before the first report. */
  notificationPermission(): KestranePermissionState;
  /** Asks for the permission; the answer arrives later (see `notificationPermission`). */
  requestNotificationPermission(): void;
  /** Chooses the audio output; none or "" means "auto". */
  setAudioRoute(route?: KestraneAudioRoute | (string & {}) | null): void;
  /** Checks the maker's site for a newer build now and offers it in a dialog. */
  checkForUpdate(): void;
  /** Opens the URL with the system's handler for its scheme. */
  openUrl(url?: unknown): void;
  /**
   * Seals the bytes whose base64 text is given. Never rejects: the sealed form, or "" on any
   * failure or after 4000 ms without an answer.
   */
  secureEncrypt(base64?: unknown): Promise<string>;
  /** Opens a sealed form: the base64 text of its bytes, or "" on any failure or after 4000 ms. */
  secureDecrypt(sealed?: unknown): Promise<string>;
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
