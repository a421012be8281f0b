// The isolated world's sender, made once per window of that world from its own
// builtins, before any page code runs: (marker, tokenProperty, longString) ->
// (token, payload) -> null when the window is not the one `token` was given to,
// else the payload's JSON text, or undefined when the payload has no JSON form
// (undefined, a function) or JSON.stringify throws (a cycle, a BigInt, a
// throwing getter or toJSON); when long strings were taken out of the text, an
// array of the text (or undefined) followed by the strings. The window is
// checked before any page code (getters, toJSON) runs.
//
// Strings of `longString` characters or more go into `strings` and leave a
// placeholder: `marker` + "b" + index for the bytes of a canonical base64 text,
// `marker` + index for the UTF-8 of any other. A string with a lone surrogate
// stays inline: its bytes would not be UTF-8, and in the JSON text it makes the
// payload unrepresentable.
(marker, tokenProperty, longString) => {
  const stringify = JSON.stringify, push = Array.prototype.push;
  const isWellFormed = String.prototype.isWellFormed, test = RegExp.prototype.test;
  const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const wellFormed = isWellFormed ? (s) => isWellFormed.call(s) : (s) => !test.call(lone, s);
  const global = globalThis, encoder = new TextEncoder(), encode = TextEncoder.prototype.encode;
  const fromBase64 = Uint8Array.fromBase64, strict = {lastChunkHandling: 'strict'};
  const charCodeAt = String.prototype.charCodeAt;
  // Only an engine whose decoder refuses bits after the last byte can say a
  // text is canonical; without one every string travels as text.
  const strictBase64 = typeof fromBase64 === 'function' && (() => {
    try { fromBase64.call(Uint8Array, 'QR==', strict); return false; } catch (e) { return true; }
  })();
  const base64Bytes = (s) => {
    if (!strictBase64 || s.length % 4 !== 0) return null;
    let bytes;
    try { bytes = fromBase64.call(Uint8Array, s, strict); } catch (e) { return null; }
    // After a strict decode '=' is padding, so the two last characters count
    // it; a text with whitespace anywhere fails the length check whatever they
    // count (it decodes to at least three bytes fewer).
    const pad = (charCodeAt.call(s, s.length - 1) === 61) + (charCodeAt.call(s, s.length - 2) === 61);
    return bytes.length === s.length / 4 * 3 - pad ? bytes : null;
  };
  return (token, payload) => {
    if (global[tokenProperty] !== token) return null;
    const strings = [undefined];
    const replacer = (key, value) => {
      if (typeof value !== 'string' || value.length < longString || !wellFormed(value)) return value;
      const bytes = base64Bytes(value);
      if (bytes) { push.call(strings, bytes); return marker + 'b' + (strings.length - 2); }
      push.call(strings, encode.call(encoder, value));
      return marker + (strings.length - 2);
    };
    let json;
    try { json = stringify(payload, replacer); } catch (e) { json = undefined; }
    if (json === undefined || strings.length === 1) return json;
    strings[0] = json;
    return strings;
  };
}
