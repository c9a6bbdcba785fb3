/*
 * Password items on the exported site.
 *
 * The application calls sk_make_sda(secret, exportPassword) to turn a
 * password item's secret into a sealed string that stands in the page as
 * it is; the page loads this same file to open it again.
 *
 * Sealed form, only letters, digits and "-_.:":
 *   sda1:<iterations>:<salt>:<iv>:<ciphertext and tag>
 * salt (16 bytes), iv (12 bytes) and ciphertext are base64url without
 * padding. The key is PBKDF2-HMAC-SHA-256 of the export password (UTF-8)
 * with the salt, 32 bytes; the secret (UTF-8) is sealed with AES-256-GCM
 * under that key and iv, a 16-byte tag appended, with the ASCII text
 * "sda1:<iterations>:<salt>:<iv>" as additional data so the header cannot
 * be altered either. A wrong password fails the tag: the page says so and
 * shows nothing else.
 *
 * In the page: a form of class "sda-form" whose attribute "data-sda" holds
 * the sealed string, with an input of class "sda-password", an element of
 * class "sda-secret" for the opened secret and one of class "sda-message"
 * for messages. The page needs no script of its own. WebCrypto does the
 * work where the page has it; a page served over plain http has none, and
 * then the plain JavaScript below does the same, more slowly.
 */
(function (global) {
    "use strict";

    var VERSION = "sda1";
    var ITERATIONS = 600000;
    var SALT_LENGTH = 16;
    var IV_LENGTH = 12;
    var TAG_LENGTH = 16;
    var WRONG_PASSWORD = "The password is not correct.";

    function SDAError(message, wrongPassword) {
        this.name = "SDAError";
        this.message = message;
        this.wrongPassword = !!wrongPassword;
    }
    SDAError.prototype = Object.create(Error.prototype);
    SDAError.prototype.constructor = SDAError;
    SDAError.prototype.toString = function () { return this.name + ": " + this.message; };

    /* ---- text and base64url ---- */

    function utf8Encode(text) {
        var out = [];
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
                var d = text.charCodeAt(i + 1);
                if (d >= 0xdc00 && d <= 0xdfff) {
                    c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
                    i++;
                } else {
                    c = 0xfffd;
                }
            } else if (c >= 0xd800 && c <= 0xdfff) {
                c = 0xfffd;
            }
            if (c < 0x80) {
                out.push(c);
            } else if (c < 0x800) {
                out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
            } else if (c < 0x10000) {
                out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            } else {
                out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            }
        }
        return new Uint8Array(out);
    }

    function utf8Decode(bytes) {
        var text = "";
        for (var i = 0; i < bytes.length;) {
            var b = bytes[i], c, extra;
            if (b < 0x80) { c = b; extra = 0; }
            else if (b >= 0xc2 && b < 0xe0) { c = b & 31; extra = 1; }
            else if (b >= 0xe0 && b < 0xf0) { c = b & 15; extra = 2; }
            else if (b >= 0xf0 && b < 0xf5) { c = b & 7; extra = 3; }
            else throw new SDAError("The opened secret is not UTF-8 text.");
            if (i + extra >= bytes.length + (extra ? 0 : 1))
                throw new SDAError("The opened secret is not UTF-8 text.");
            for (var k = 1; k <= extra; k++) {
                var n = bytes[i + k];
                if ((n & 0xc0) !== 0x80)
                    throw new SDAError("The opened secret is not UTF-8 text.");
                c = (c << 6) | (n & 63);
            }
            i += extra + 1;
            if (c >= 0x10000) {
                c -= 0x10000;
                text += String.fromCharCode(0xd800 + (c >> 10), 0xdc00 + (c & 1023));
            } else {
                text += String.fromCharCode(c);
            }
        }
        return text;
    }

    var B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

    function base64urlEncode(bytes) {
        var out = "";
        for (var i = 0; i < bytes.length; i += 3) {
            var n = (bytes[i] << 16) | ((i + 1 < bytes.length ? bytes[i + 1] : 0) << 8)
                    | (i + 2 < bytes.length ? bytes[i + 2] : 0);
            out += B64.charAt((n >> 18) & 63) + B64.charAt((n >> 12) & 63);
            if (i + 1 < bytes.length) out += B64.charAt((n >> 6) & 63);
            if (i + 2 < bytes.length) out += B64.charAt(n & 63);
        }
        return out;
    }

    function base64urlDecode(text) {
        if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1)
            throw new SDAError("The sealed secret is damaged.");
        var out = new Uint8Array(Math.floor(text.length * 3 / 4));
        var bits = 0, value = 0, j = 0;
        for (var i = 0; i < text.length; i++) {
            value = (value << 6) | B64.indexOf(text.charAt(i));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[j++] = (value >> bits) & 255;
            }
        }
        return out;
    }

    function asciiBytes(text) {
        var out = new Uint8Array(text.length);
        for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 127;
        return out;
    }

    function concatBytes(a, b) {
        var out = new Uint8Array(a.length + b.length);
        out.set(a, 0);
        out.set(b, a.length);
        return out;
    }

    /* ---- SHA-256, HMAC, PBKDF2 ---- */

    var K = [
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    ];
    var H0 = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

    // One compression of the 16 words in `w` (overwritten) into `state`.
    function compress(state, w) {
        var a = state[0], b = state[1], c = state[2], d = state[3];
        var e = state[4], f = state[5], g = state[6], h = state[7];
        for (var i = 0; i < 64; i++) {
            var x;
            if (i >= 16) {
                var w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
                var s0 = ((w15 >>> 7) | (w15 << 25)) ^ ((w15 >>> 18) | (w15 << 14)) ^ (w15 >>> 3);
                var s1 = ((w2 >>> 17) | (w2 << 15)) ^ ((w2 >>> 19) | (w2 << 13)) ^ (w2 >>> 10);
                w[i & 15] = (w[i & 15] + s0 + w[(i + 9) & 15] + s1) | 0;
            }
            x = w[i & 15];
            var S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
            var t1 = (h + S1 + ((e & f) ^ (~e & g)) + K[i] + x) | 0;
            var S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
            var t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
            h = g; g = f; f = e; e = (d + t1) | 0;
            d = c; c = b; b = a; a = (t1 + t2) | 0;
        }
        state[0] = (state[0] + a) | 0; state[1] = (state[1] + b) | 0;
        state[2] = (state[2] + c) | 0; state[3] = (state[3] + d) | 0;
        state[4] = (state[4] + e) | 0; state[5] = (state[5] + f) | 0;
        state[6] = (state[6] + g) | 0; state[7] = (state[7] + h) | 0;
    }

    // The state after the given whole blocks, continued over `message`.
    function sha256(message, startState, prefixLength) {
        var state = new Int32Array(startState || H0);
        var total = message.length + (prefixLength || 0);
        var padded = new Uint8Array(((message.length + 9 + 63) >> 6) << 6);
        padded.set(message);
        padded[message.length] = 0x80;
        var bitsHigh = Math.floor(total / 0x20000000), bitsLow = (total << 3) >>> 0;
        var n = padded.length;
        padded[n - 8] = bitsHigh >>> 24; padded[n - 7] = bitsHigh >>> 16;
        padded[n - 6] = bitsHigh >>> 8; padded[n - 5] = bitsHigh;
        padded[n - 4] = bitsLow >>> 24; padded[n - 3] = bitsLow >>> 16;
        padded[n - 2] = bitsLow >>> 8; padded[n - 1] = bitsLow;
        var w = new Int32Array(16);
        for (var off = 0; off < n; off += 64) {
            for (var i = 0; i < 16; i++) {
                var p = off + 4 * i;
                w[i] = (padded[p] << 24) | (padded[p + 1] << 16) | (padded[p + 2] << 8) | padded[p + 3];
            }
            compress(state, w);
        }
        return state;
    }

    function stateBytes(state) {
        var out = new Uint8Array(32);
        for (var i = 0; i < 8; i++) {
            out[4 * i] = state[i] >>> 24; out[4 * i + 1] = state[i] >>> 16;
            out[4 * i + 2] = state[i] >>> 8; out[4 * i + 3] = state[i];
        }
        return out;
    }

    // The states after the key's inner and outer pad blocks.
    function hmacStates(key) {
        if (key.length > 64) key = stateBytes(sha256(key));
        var inner = new Int32Array(H0), outer = new Int32Array(H0);
        var wi = new Int32Array(16), wo = new Int32Array(16);
        for (var i = 0; i < 16; i++) {
            var k = 0;
            for (var j = 0; j < 4; j++) k = (k << 8) | (4 * i + j < key.length ? key[4 * i + j] : 0);
            wi[i] = k ^ 0x36363636;
            wo[i] = k ^ 0x5c5c5c5c;
        }
        compress(inner, wi);
        compress(outer, wo);
        return { inner: inner, outer: outer };
    }

    function hmacSha256(key, message) {
        var s = hmacStates(key);
        return stateBytes(sha256(stateBytes(sha256(message, s.inner, 64)), s.outer, 64));
    }

    // The iterations reuse the pads' states: two compressions each.
    function pbkdf2Plain(password, salt, iterations, length) {
        var s = hmacStates(password);
        var out = new Uint8Array(length);
        var w = new Int32Array(16), u = new Int32Array(8), t = new Int32Array(8), st = new Int32Array(8);
        for (var block = 1, done = 0; done < length; block++) {
            var counter = new Uint8Array([block >>> 24, block >>> 16, block >>> 8, block]);
            var first = hmacSha256Words(s, concatBytes(salt, counter));
            u.set(first);
            t.set(first);
            for (var it = 1; it < iterations; it++) {
                // inner: the previous u, padded as a 32-byte message after one block
                st.set(s.inner);
                w.set(u);
                w[8] = 0x80000000; w[9] = 0; w[10] = 0; w[11] = 0; w[12] = 0; w[13] = 0; w[14] = 0; w[15] = 768;
                compress(st, w);
                w.set(st);
                w[8] = 0x80000000; w[9] = 0; w[10] = 0; w[11] = 0; w[12] = 0; w[13] = 0; w[14] = 0; w[15] = 768;
                u.set(s.outer);
                compress(u, w);
                for (var k = 0; k < 8; k++) t[k] ^= u[k];
            }
            var bytes = stateBytes(t);
            for (var m = 0; m < 32 && done < length; m++) out[done++] = bytes[m];
        }
        return out;
    }

    function hmacSha256Words(states, message) {
        return sha256(stateBytes(sha256(message, states.inner, 64)), states.outer, 64);
    }

    /* ---- AES-256 and GCM ---- */

    var SBOX = new Uint8Array(256);
    (function () {
        var p = 1, q = 1;
        do {
            p = (p ^ (p << 1) ^ (p & 0x80 ? 0x1b : 0)) & 0xff;
            q ^= q << 1; q ^= q << 2; q ^= q << 4; q &= 0xff;
            if (q & 0x80) q ^= 0x09;
            var x = q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^ ((q << 3) | (q >> 5)) ^ ((q << 4) | (q >> 4));
            SBOX[p] = (x ^ 0x63) & 0xff;
        } while (p !== 1);
        SBOX[0] = 0x63;
    })();

    function xtime(b) { return ((b << 1) ^ (b & 0x80 ? 0x1b : 0)) & 0xff; }

    function expandKey(key) {
        var w = new Uint8Array(240);
        w.set(key);
        var rcon = 1;
        for (var i = 32; i < 240; i += 4) {
            var t0 = w[i - 4], t1 = w[i - 3], t2 = w[i - 2], t3 = w[i - 1];
            if (i % 32 === 0) {
                var r = t0;
                t0 = SBOX[t1] ^ rcon; t1 = SBOX[t2]; t2 = SBOX[t3]; t3 = SBOX[r];
                rcon = xtime(rcon);
            } else if (i % 32 === 16) {
                t0 = SBOX[t0]; t1 = SBOX[t1]; t2 = SBOX[t2]; t3 = SBOX[t3];
            }
            w[i] = w[i - 32] ^ t0; w[i + 1] = w[i - 31] ^ t1;
            w[i + 2] = w[i - 30] ^ t2; w[i + 3] = w[i - 29] ^ t3;
        }
        return w;
    }

    function encryptBlock(w, input) {
        var s = new Uint8Array(16), t = new Uint8Array(16), i;
        for (i = 0; i < 16; i++) s[i] = input[i] ^ w[i];
        for (var round = 1; round <= 14; round++) {
            // SubBytes and ShiftRows (state is column-major)
            for (var c = 0; c < 4; c++)
                for (var r = 0; r < 4; r++) t[4 * c + r] = SBOX[s[4 * ((c + r) % 4) + r]];
            if (round < 14) {
                for (c = 0; c < 4; c++) {
                    var a0 = t[4 * c], a1 = t[4 * c + 1], a2 = t[4 * c + 2], a3 = t[4 * c + 3];
                    var all = a0 ^ a1 ^ a2 ^ a3;
                    s[4 * c] = a0 ^ all ^ xtime(a0 ^ a1);
                    s[4 * c + 1] = a1 ^ all ^ xtime(a1 ^ a2);
                    s[4 * c + 2] = a2 ^ all ^ xtime(a2 ^ a3);
                    s[4 * c + 3] = a3 ^ all ^ xtime(a3 ^ a0);
                }
            } else {
                s.set(t);
            }
            for (i = 0; i < 16; i++) s[i] ^= w[16 * round + i];
        }
        return s;
    }

    function words(block) {
        var out = [];
        for (var i = 0; i < 16; i += 4)
            out.push(((block[i] << 24) | (block[i + 1] << 16) | (block[i + 2] << 8) | block[i + 3]) >>> 0);
        return out;
    }

    // X·Y in GF(2^128) with GCM's bit order.
    function gfMultiply(x, y) {
        var z = [0, 0, 0, 0], v = y.slice();
        for (var i = 0; i < 128; i++) {
            if ((x[i >>> 5] >>> (31 - (i & 31))) & 1) {
                z[0] ^= v[0]; z[1] ^= v[1]; z[2] ^= v[2]; z[3] ^= v[3];
            }
            var lsb = v[3] & 1;
            v[3] = ((v[3] >>> 1) | (v[2] << 31)) >>> 0;
            v[2] = ((v[2] >>> 1) | (v[1] << 31)) >>> 0;
            v[1] = ((v[1] >>> 1) | (v[0] << 31)) >>> 0;
            v[0] = v[0] >>> 1;
            if (lsb) v[0] = (v[0] ^ 0xe1000000) >>> 0;
        }
        return [z[0] >>> 0, z[1] >>> 0, z[2] >>> 0, z[3] >>> 0];
    }

    function ghash(h, aad, ciphertext) {
        var y = [0, 0, 0, 0];
        function absorb(data) {
            for (var off = 0; off < data.length; off += 16) {
                var block = new Uint8Array(16);
                block.set(data.subarray(off, Math.min(off + 16, data.length)));
                var b = words(block);
                y = gfMultiply([(y[0] ^ b[0]) >>> 0, (y[1] ^ b[1]) >>> 0, (y[2] ^ b[2]) >>> 0, (y[3] ^ b[3]) >>> 0], h);
            }
        }
        absorb(aad);
        absorb(ciphertext);
        var aBits = aad.length * 8, cBits = ciphertext.length * 8;
        var lengths = [Math.floor(aBits / 0x100000000) >>> 0, aBits >>> 0,
                       Math.floor(cBits / 0x100000000) >>> 0, cBits >>> 0];
        y = gfMultiply([(y[0] ^ lengths[0]) >>> 0, (y[1] ^ lengths[1]) >>> 0,
                        (y[2] ^ lengths[2]) >>> 0, (y[3] ^ lengths[3]) >>> 0], h);
        var out = new Uint8Array(16);
        for (var i = 0; i < 4; i++) {
            out[4 * i] = y[i] >>> 24; out[4 * i + 1] = y[i] >>> 16;
            out[4 * i + 2] = y[i] >>> 8; out[4 * i + 3] = y[i];
        }
        return out;
    }

    function counterBlock(iv, counter) {
        var block = new Uint8Array(16);
        block.set(iv);
        block[12] = counter >>> 24; block[13] = counter >>> 16; block[14] = counter >>> 8; block[15] = counter;
        return block;
    }

    function ctr(w, iv, data) {
        var out = new Uint8Array(data.length);
        for (var off = 0, counter = 2; off < data.length; off += 16, counter++) {
            var stream = encryptBlock(w, counterBlock(iv, counter));
            for (var i = 0; i < 16 && off + i < data.length; i++) out[off + i] = data[off + i] ^ stream[i];
        }
        return out;
    }

    function gcmTag(w, iv, aad, ciphertext) {
        var h = words(encryptBlock(w, new Uint8Array(16)));
        var s = ghash(h, aad, ciphertext);
        var j0 = encryptBlock(w, counterBlock(iv, 1));
        for (var i = 0; i < 16; i++) s[i] ^= j0[i];
        return s;
    }

    function gcmSeal(key, iv, aad, plaintext) {
        var w = expandKey(key);
        var ciphertext = ctr(w, iv, plaintext);
        return concatBytes(ciphertext, gcmTag(w, iv, aad, ciphertext));
    }

    function gcmOpen(key, iv, aad, sealed) {
        if (sealed.length < TAG_LENGTH) throw new SDAError("The sealed secret is damaged.");
        var w = expandKey(key);
        var ciphertext = sealed.subarray(0, sealed.length - TAG_LENGTH);
        var tag = gcmTag(w, iv, aad, ciphertext);
        var difference = 0;
        for (var i = 0; i < TAG_LENGTH; i++) difference |= tag[i] ^ sealed[sealed.length - TAG_LENGTH + i];
        if (difference !== 0) throw new SDAError(WRONG_PASSWORD, true);
        return ctr(w, iv, ciphertext);
    }

    /* ---- the sealed form ---- */

    function parse(sda) {
        var parts = String(sda).split(":");
        if (parts.length !== 5 || parts[0] !== VERSION || !/^[1-9][0-9]{0,7}$/.test(parts[1]))
            throw new SDAError("The sealed secret is damaged.");
        var salt = base64urlDecode(parts[2]), iv = base64urlDecode(parts[3]), sealed = base64urlDecode(parts[4]);
        if (iv.length !== IV_LENGTH || salt.length < 8 || sealed.length < TAG_LENGTH)
            throw new SDAError("The sealed secret is damaged.");
        return {
            iterations: parseInt(parts[1], 10), salt: salt, iv: iv, sealed: sealed,
            aad: asciiBytes(parts.slice(0, 4).join(":"))
        };
    }

    function randomBytes(length) {
        var c = global.crypto;
        if (!c || typeof c.getRandomValues !== "function")
            throw new SDAError("No source of random numbers is available.");
        return c.getRandomValues(new Uint8Array(length));
    }

    function deriveKeySync(password, salt, iterations) {
        var c = global.crypto;
        if (c && typeof c.pbkdf2HmacSha256Sync === "function")
            return new Uint8Array(c.pbkdf2HmacSha256Sync(String(password), salt, iterations, 32));
        return pbkdf2Plain(utf8Encode(String(password)), salt, iterations, 32);
    }

    function sk_make_sda(secret, exportPassword) {
        if (typeof secret !== "string" || typeof exportPassword !== "string")
            throw new TypeError("sk_make_sda expects two strings");
        if (exportPassword.length === 0)
            throw new SDAError("An export password is needed to seal a secret.");
        var salt = randomBytes(SALT_LENGTH), iv = randomBytes(IV_LENGTH);
        var header = VERSION + ":" + ITERATIONS + ":" + base64urlEncode(salt) + ":" + base64urlEncode(iv);
        var key = deriveKeySync(exportPassword, salt, ITERATIONS);
        return header + ":" + base64urlEncode(gcmSeal(key, iv, asciiBytes(header), utf8Encode(secret)));
    }

    // Plain JavaScript only; throws an SDAError (wrongPassword set for a
    // wrong password).
    function sk_open_sda_plain(sda, password) {
        var p = parse(sda);
        var key = pbkdf2Plain(utf8Encode(String(password)), p.salt, p.iterations, 32);
        return utf8Decode(gcmOpen(key, p.iv, p.aad, p.sealed));
    }

    function subtleCrypto() {
        var c = global.crypto;
        return c && c.subtle && typeof c.subtle.deriveKey === "function" ? c.subtle : null;
    }

    // A promise of the secret; rejected with an SDAError.
    function sk_open_sda(sda, password) {
        var subtle = subtleCrypto();
        var p;
        try {
            p = parse(sda);
        } catch (e) {
            return Promise.reject(e);
        }
        if (!subtle) {
            return new Promise(function (resolve, reject) {
                // Let the page show its "opening" message before the long loop.
                setTimeout(function () {
                    try { resolve(sk_open_sda_plain(sda, password)); } catch (e) { reject(e); }
                }, 20);
            });
        }
        return subtle.importKey("raw", utf8Encode(String(password)), { name: "PBKDF2" }, false, ["deriveKey"])
            .then(function (baseKey) {
                return subtle.deriveKey({ name: "PBKDF2", salt: p.salt, iterations: p.iterations, hash: "SHA-256" },
                                        baseKey, { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
            })
            .then(function (key) {
                return subtle.decrypt({ name: "AES-GCM", iv: p.iv, additionalData: p.aad, tagLength: 128 },
                                      key, p.sealed)
                    .then(null, function () { throw new SDAError(WRONG_PASSWORD, true); });
            })
            .then(function (plain) { return utf8Decode(new Uint8Array(plain)); });
    }

    /* ---- the page ---- */

    function byClass(root, name) {
        var found = root.getElementsByClassName(name);
        return found.length ? found[0] : null;
    }

    function setText(element, text) {
        if (element) element.textContent = text;
    }

    function attach(form) {
        form.addEventListener("submit", function (event) {
            event.preventDefault();
            var input = byClass(form, "sda-password");
            var secret = byClass(form, "sda-secret");
            var message = byClass(form, "sda-message");
            setText(secret, "");
            form.removeAttribute("data-sda-state");
            setText(message, "Opening\u2026");
            sk_open_sda(form.getAttribute("data-sda"), input ? input.value : "").then(function (text) {
                setText(message, "");
                setText(secret, text);
                form.setAttribute("data-sda-state", "open");
            }, function (error) {
                setText(message, error && error.message ? error.message : WRONG_PASSWORD);
                form.setAttribute("data-sda-state", error && error.wrongPassword ? "wrong-password" : "failed");
            });
        });
    }

    function attachAll() {
        var forms = global.document.getElementsByClassName("sda-form");
        for (var i = 0; i < forms.length; i++) attach(forms[i]);
    }

    global.sk_make_sda = sk_make_sda;
    global.sk_open_sda = sk_open_sda;
    global.sk_open_sda_plain = sk_open_sda_plain;
    // For checks against other implementations of the same algorithms.
    global.sk_sda_primitives = {
        sha256: function (bytes) { return stateBytes(sha256(bytes)); },
        hmacSha256: hmacSha256, pbkdf2: pbkdf2Plain, gcmSeal: gcmSeal, gcmOpen: gcmOpen,
        utf8Encode: utf8Encode, utf8Decode: utf8Decode,
        base64urlEncode: base64urlEncode, base64urlDecode: base64urlDecode
    };

    if (global.document && typeof global.document.addEventListener === "function") {
        if (global.document.readyState === "loading")
            global.document.addEventListener("DOMContentLoaded", attachAll);
        else
            attachAll();
    }
})(typeof globalThis !== "undefined" ? globalThis : this);
