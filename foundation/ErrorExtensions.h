#pragma once

#include "platform/core/Error.h"

// The platform's status-code domain: scripting and the helper tools report
// their codes in it.
inline const QString OSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");

// Cocoa domain: the user cancelled.
inline constexpr qint64 UserCancelledError = 3072;
// Status domain: the user cancelled.
inline constexpr qint64 UserCanceledStatus = -128;

// The error says that the user cancelled (Cocoa domain code 3072 or status
// domain code -128): such errors are never shown.
bool isUserCancelledError(const Error& error);
