#pragma once

#include "foundation/CharacterSet.h"

// The character sets the application shares. Each is built once, on first
// use from any thread, and kept for the life of the process.

// U+0000 to U+007F.
const CharacterSet& ASCIICharacterSet();
// Everything that is not ASCII.
const CharacterSet& nonASCIICharacterSet();
// The characters of "ABCDEFabcdef0123456789".
const CharacterSet& hexLetterAndDigitsCharacterSet();

// Unicode separators (Zs, Zl, Zp), tab, line feed, vertical tab, form feed,
// carriage return and NEL: what every "whitespace" in the program means.
const CharacterSet& whitespaceAndNewlineCharacterSet();
// Unicode categories Cc and Cf.
const CharacterSet& controlCharacterSet();
// Unicode decimal digits (category Nd).
const CharacterSet& decimalDigitCharacterSet();
