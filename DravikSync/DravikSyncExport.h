#pragma once

#include <QtCore/qcompilerdetection.h>

// Marks what libDravikSync shows its users. The library is built with hidden
// visibility, so whatever is not marked stays inside it: the engine and what
// its interface hands out, not the classes that carry out its work.
#if defined(DRAVIKSYNC_LIBRARY)
#define DRAVIKSYNC_EXPORT Q_DECL_EXPORT
#else
#define DRAVIKSYNC_EXPORT Q_DECL_IMPORT
#endif
