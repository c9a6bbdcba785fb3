#pragma once

#include <QString>
#include <functional>
#include <memory>

// The panel that sets the master password when encryption is first used:
// the password (typed twice by the real panel), a hint, and whether to keep
// it in the keychain. Provided by the editors layer through setFactory();
// without one no panel can be shown, which callers take as a cancel.
class OGSetPasswordController
{
public:
    using Factory = std::function<std::unique_ptr<OGSetPasswordController>()>;

    virtual ~OGSetPasswordController() = default;

    static std::unique_ptr<OGSetPasswordController> setPasswordController();
    static void setFactory(Factory factory);

    // 1 for OK, any other value for cancel.
    virtual int runModal() = 0;
    virtual QString password() const = 0;
    virtual QString passwordHint() const = 0;
    virtual bool useKeychain() const = 0;
};
