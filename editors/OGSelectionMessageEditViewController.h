#pragma once

#include "editors/OGEditViewController.h"

#include <QPointer>

#include <QLabel>

// The pane shown for a selection that is not one object: a message centred
// in an otherwise empty pane ("No Selection", "Multiple Selection"). The
// registry sets the message through its runtime attributes.
class OGSelectionMessageEditViewController : public OGEditViewController
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)

public:
    explicit OGSelectionMessageEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGSelectionMessageEditViewController() override;

    static void registerClass();

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    // The label that shows the message, once the view is built.
    QLabel* messageLabel() const { return m_messageLabel; }

signals:
    void messageChanged();

protected:
    QWidget* loadView() override;

private:
    QString m_message;
    QPointer<QLabel> m_messageLabel;
};
