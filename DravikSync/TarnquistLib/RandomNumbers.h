#pragma once

#include <QtGlobal>

// Random numbers for the retry delay after a busy server lock, from the shared
// Mersenne Twister.
namespace Tarnquist {

// Seeds the shared generator with the current time in whole seconds (low 32 bits).
void seedRandomNumberGenerator();
// start + (genrand_int32 modulo (end - start)): from start to end - 1. End must
// be greater than start (a programming error otherwise).
long numberWithRandomValueBetweenStart(int start, int end);

} // namespace Tarnquist
