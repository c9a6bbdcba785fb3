#pragma once

#include "editors/OGFormEditViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>

// The editor of bookmarks: name, URL with its Open and Copy buttons, whether
// the bookmark goes to the trash once opened, how often and when it was last
// opened ("Never" before the first time), and the comments.
//
// Opening is saved at once in an edit window: "lastOpenedDate" and
// "openedCount" of a bookmark are changes the window saves without asking.
class OGWebBookmarkEditViewController : public OGFormEditViewController
{
    Q_OBJECT
    Q_PROPERTY(bool canCopyURL READ canCopyURL NOTIFY canCopyURLChanged)
    Q_PROPERTY(bool canOpenURL READ canOpenURL NOTIFY canOpenURLChanged)

public:
    static inline const QString ClassName = QStringLiteral("OGWebBookmarkEditViewController");
    // The value transformer that shows the date of the last opening.
    static inline const QString LastOpenedDateTransformerName = QStringLiteral("OGWebBookmarkLastOpenedDate");

    // Adds the class to the editor classes the registry can build, and
    // registers the last-opened transformer.
    static void registerClass();
    static void registerValueTransformers();

    // After a bookmark marked to be trashed once opened went to the trash,
    // an editor in a window of its own has that window save and close (a
    // failed save is presented by the window). The edit windows install how;
    // an embedded editor never calls it.
    using SaveAndCloseOwnWindow = std::function<void(OGEditViewController* editor)>;
    static void setSaveAndCloseOwnWindowHandler(SaveAndCloseOwnWindow handler);

    explicit OGWebBookmarkEditViewController(const QVariantMap& configuration = {}, QObject* parent = nullptr);
    ~OGWebBookmarkEditViewController() override;

    // Both true exactly when the bookmark has a URL string.
    bool canCopyURL() const { return m_canCopyURL; }
    bool canOpenURL() const { return m_canOpenURL; }

    // Commit the fields first; a refused commit beeps and does nothing.
    void copyURL();
    // Opens in the user's browser; a failed open beeps.
    void openURL();

    bool shouldAutosaveForModifiedPropertyName(const QString& propertyName, const QString& entityName) const override;

    QLineEdit* URLField() const { return m_URLField; }
    QPushButton* openURLButton() const { return m_openURLButton; }
    QPushButton* copyURLButton() const { return m_copyURLButton; }
    QLabel* lastOpenedDateField() const { return m_lastOpenedDateField; }

signals:
    void canCopyURLChanged(bool can);
    void canOpenURLChanged(bool can);

protected:
    void addFormFields(QFormLayout* form) override;

private:
    void URLStringChanged();

    QPointer<QLineEdit> m_URLField;
    QPointer<QPushButton> m_openURLButton;
    QPointer<QPushButton> m_copyURLButton;
    QPointer<QCheckBox> m_trashAfterOpeningBox;
    QPointer<QLabel> m_openedCountField;
    QPointer<QLabel> m_lastOpenedDateField;
    ui::KeyValueObservation m_URLStringObservation;
    bool m_canCopyURL = false;
    bool m_canOpenURL = false;
};
