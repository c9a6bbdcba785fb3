#pragma once

#include "platform/ipc/QuickInputMessages.h"

#include "helper/OGQuickInputModule.h"

#include <QPointer>

class QLineEdit;

// A web bookmark: its address, read from a URL on the clipboard or a
// one-line string with a known scheme. A file's URL fills the field but
// does not choose the module.
class OGQuickInputBookmarkModule : public OGQuickInputModule
{
    Q_OBJECT

public:
    static inline const QString URLStringKey = quickinput::URLStringKey;

    explicit OGQuickInputBookmarkModule(const QVariantMap& configuration, QObject* parent = nullptr);

    bool canCreateItem() const override;
    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;
    bool commitEditing() override;

    QLineEdit* urlField();

protected:
    QWidget* loadView() override;

private:
    QPointer<QLineEdit> m_urlField;
};
