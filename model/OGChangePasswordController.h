#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class OGEncryptionKey;

// The panel that changes the master password: the old password, the new one
// and its hint. runModal() answers 1 only when the old password validates
// against at least one of the key records it was made with. Provided by the
// editors layer through setFactory(); without one no panel can be shown,
// which callers take as a cancel.
class OGChangePasswordController
{
public:
    using Factory =
        std::function<std::unique_ptr<OGChangePasswordController>(const QList<std::shared_ptr<OGEncryptionKey>>& keys)>;

    virtual ~OGChangePasswordController() = default;

    static std::unique_ptr<OGChangePasswordController>
    changePasswordControllerWithEncryptionKeys(const QList<std::shared_ptr<OGEncryptionKey>>& keys);
    static void setFactory(Factory factory);

    virtual int runModal() = 0;
    virtual QString oldPassword() const = 0;
    virtual QString password() const = 0;
    virtual QString passwordHint() const = 0;
};
