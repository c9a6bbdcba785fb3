#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class OGTagTokenFieldDelegate;
class OGTokenField;
class QBoxLayout;
class QDialog;
class QPushButton;

// What the tag sheets share: a sheet with a field of tag names that
// completes from the library's tags, and OK and Cancel. OK is enabled while
// the sheet can be committed and ends the sheet with 1; Cancel ends it with 0.
class OGTagSheetController : public QObject
{
    Q_OBJECT

public:
    ~OGTagSheetController() override;

    // The sheet, made on first use.
    virtual QDialog* window() = 0;
    virtual bool canCommitSheet() const = 0;
    virtual void sheetDidEnd(int returnCode) = 0;
    OGTokenField* tagNamesField() const { return m_tagNamesField; }
    QPushButton* okButton() const { return m_okButton; }

    void ok();
    void cancel();

protected:
    OGTagSheetController();

    QDialog* makeWindow(const QString& objectName, const QString& title);
    OGTokenField* makeTagNamesField(int minimumWidth);
    // OK and Cancel, at the end of `layout`.
    void addButtons(QBoxLayout* layout);
    // The names of the field's tokens and of the text typed after the last
    // one: OK takes what is seen.
    QStringList tagNamesInField() const;
    virtual void updateInterface();

    QPointer<QDialog> m_window;
    QPointer<OGTokenField> m_tagNamesField;
    QPointer<QPushButton> m_okButton;

private:
    std::unique_ptr<OGTagTokenFieldDelegate> m_tagsDelegate;
};
