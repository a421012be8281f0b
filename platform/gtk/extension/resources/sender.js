// The isolated world's sender, made once per window of that world from its own
// builtins, before any page code runs: (marker, tokenProperty, longString) ->
// (token, payload) -> null when the window is not the one `token` was given to,
// else the payload's JSON text, or undefined when the payload has no JSON form
// (undefined, a function) or JSON.stringify throws (a cycle, a BigInt, a
// throwing getter or toJSON). When long strings were taken out of the text,
// and their bytes come to at most `packLimit`, all of it comes back packed in
// one Uint8Array over an ArrayBuffer of its own: Uint32s of this process's
// byte order (the text's UTF-8 length, the number of strings, each string's
// length), the text's UTF-8, then each string's bytes; past that limit, an
// array of the text followed by the strings. (Every value the caller reads
// out costs it a wrapper object and a call into the engine; the packed form
// is read in one, and a larger message's extra copy would cost more than its
// few calls.) The window is checked before any page code (getters, toJSON)
// runs.
//
// Strings of `longString` characters or more go into `strings` and leave a
// placeholder: `marker` + "b" + index for the bytes of a canonical base64 text,
// `marker` + index for the UTF-8 of any other. A string with a lone surrogate
// stays inline: its bytes would not be UTF-8, and in the JSON text it makes the
// payload unrepresentable.
(marker, tokenProperty, longString, packLimit) => {
  const stringify = JSON.stringify, push = Array.prototype.push, set = Uint8Array.prototype.set;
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
    let total = 0;
    for (let i = 1; i < strings.length; i++) total += strings[i].length;
    if (total > packLimit) {
      strings[0] = json;
      return strings;
    }
    const text = encode.call(encoder, json);
    const head = 4 * (strings.length + 1);
    const buffer = new ArrayBuffer(head + text.length + total);
    const packed = new Uint8Array(buffer), words = new Uint32Array(buffer, 0, strings.length + 1);
    words[0] = text.length;
    words[1] = strings.length - 1;
    set.call(packed, text, head);
    let at = head + text.length;
    for (let i = 1; i < strings.length; i++) {
      words[i + 1] = strings[i].length;
      set.call(packed, strings[i], at);
      at += strings[i].length;
    }
    return packed;
  };
}
