#pragma once

#include <QString>

#include <functional>

namespace desktop {

// The desktop's permission for one of our windows to come forward: the
// activation token of a Wayland session (given by a launcher, a forwarded
// start or the shortcuts portal). It travels as a value; this is the one place
// that hands it to the toolkit, for the next window of ours that asks to be
// activated. Main thread only. A token that is empty, longer than
// MaximumActivationTokenLength or holds anything but printable ASCII is
// dropped: it comes from other programs.
void useActivationToken(const QString& token);

inline constexpr qsizetype MaximumActivationTokenLength = 1024;

// What useActivationToken hands a well-formed token to. Empty: the toolkit
// (see WindowActivation.cpp for why that goes through the environment).
using ActivationTokenUser = std::function<void(const QString& token)>;
void setActivationTokenUser(ActivationTokenUser user);

} // namespace desktop
