#pragma once

#include "helper/OGQuickInputModule.h"

#include <QPointer>

class OGQuickInputTextView;
namespace ui {
class DeferredCall;
}

// A note: its text, read from rich text, HTML or plain text on the clipboard.
// The text goes to the application as an RTFD package.
class OGQuickInputNoteModule : public OGQuickInputModule
{
    Q_OBJECT

public:
    static inline const QString AttributedStringKey = QStringLiteral("attributedString");

    explicit OGQuickInputNoteModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGQuickInputNoteModule() override;

    // The clipboard types a note reads, in order of preference.
    static QStringList readablePasteboardTypes();

    QString modelKeyPathForParameterKey(const QString& key) const override;
    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;
    void resetParameters() override;
    bool commitEditing() override;

    OGQuickInputTextView* textView();

signals:
    // Keypad Enter in the text: the panel creates the note.
    void createRequested();

protected:
    QWidget* loadView() override;

private:
    QPointer<OGQuickInputTextView> m_textView;
    std::unique_ptr<ui::DeferredCall> m_createCall;
};
