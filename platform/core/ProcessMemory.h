#pragma once

// How the process's heap treats large buffers. Call once, early in main().
namespace ProcessMemory {

// The size from which a buffer is mapped on its own.
inline constexpr int LargeBufferBytes = 1024 * 1024;

// A buffer of LargeBufferBytes or more (a note's content, an archive, a PDF,
// a sync body) is mapped on its own and goes back to the system when freed.
// Left alone, glibc raises its mapping threshold once such a buffer is freed
// and keeps the later ones in a heap arena; each thread's arena then stays at
// the largest size it ever reached, so the resident size of a long sync or
// export grows with the biggest items it happened to meet on each thread.
void mapLargeBuffersSeparately();

// Gives the pages that freed memory left whole back to the system, in every
// thread's arena. Work that makes and drops many small allocations at once
// (a search over a hundred thousand items, on a worker and then on the
// interface's thread) leaves its arenas full of free pages that glibc keeps
// resident; call it after such work, not in a loop: it walks every arena.
void returnFreedMemory();

// In a build with the leak check (AddressSanitizer), loads Mesa's software
// graphics driver into a program that shows windows on an X server and keeps
// it mapped to the end; elsewhere it does nothing. Mesa unloads its driver
// when the display closes, and what the driver still held then looks leaked
// to the check, which can no longer name the module to set it aside. Call
// before the application object is made.
void keepGraphicsDriversLoaded();

} // namespace ProcessMemory
