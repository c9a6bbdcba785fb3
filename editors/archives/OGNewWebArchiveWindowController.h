#pragma once

#include "editors/archives/OGNewArchiveSheetController.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>

// The sheet that makes a new web archive by hand: a name (which may stay
// empty: the page then names the archive) and the URL of the page. It opens
// filled from the clipboard when that holds a URL that can be archived,
// named by the clipboard's title or else by the title a browser shows for it.
// On Add it hands name and URL to the completion its caller gave (the library
// window's add operation, which starts the download).
//
// One such sheet is open at a time; the class keeps it until it ends.
class OGNewWebArchiveWindowController : public OGNewArchiveSheetController
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString URLString READ URLString WRITE setURLString NOTIFY URLStringChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)

public:
    using Completion = std::function<void(const QString& name, const QString& URLString)>;

    static inline const QString FrameAutosaveName = QStringLiteral("OGNewWebArchiveSheet");

    // Shows the sheet on `window` (application-modal without one) and keeps
    // it until it ends; while one is open, that one is brought forward and
    // returned instead.
    static OGNewWebArchiveWindowController* beginNewWebArchiveSheet(QWidget* window, Completion completion);
    // The open sheet's controller, or null.
    static OGNewWebArchiveWindowController* current();

    ~OGNewWebArchiveWindowController() override;

    QLineEdit* nameEditField() const { return m_nameEditField; }
    QLineEdit* URLStringEditField() const { return m_URLStringEditField; }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString URLString() const { return m_URLString; }
    void setURLString(const QString& URLString);
    // A URL is given, and a web archive can be made from it (http or https
    // with a host, or a local page).
    bool canAdd() const override;
    static bool canAddURLString(const QString& URLString);

signals:
    void nameChanged();
    void URLStringChanged();
    void canAddChanged();

private:
    explicit OGNewWebArchiveWindowController(Completion completion);
    void windowDidLoad();
    void fillFromPasteboard();
    void handOver() override;
    void sheetEnded() override;

    Completion m_completion;
    QPointer<QLineEdit> m_nameEditField;
    QPointer<QLineEdit> m_URLStringEditField;
    QString m_name;
    QString m_URLString;
};
