#pragma once

#include <QString>
#include <functional>
#include <memory>

class OGEncryptionKey;

// After a password change, asks for the old password of a key record (made
// on another machine) that the first old password did not open. runModal()
// answers 1 only for an old password that validates against that key.
// Provided by the editors layer through setFactory(); without one no panel
// can be shown, which callers take as a cancel.
class OGReconcilePasswordController
{
public:
    using Factory =
        std::function<std::unique_ptr<OGReconcilePasswordController>(const std::shared_ptr<OGEncryptionKey>& key)>;

    virtual ~OGReconcilePasswordController() = default;

    static std::unique_ptr<OGReconcilePasswordController>
    changePasswordControllerWithEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key);
    static void setFactory(Factory factory);

    virtual int runModal() = 0;
    virtual QString oldPassword() const = 0;
};
