#pragma once

#include "mainwindow/OGTagSheetController.h"

#include "appkit/controls/OGTokenField.h"

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>
#include <memory>

class OGTagCollection;
class QDialog;

// The sheet over the library window in which a tag collection is made or
// changed: its name, its tag names and whether an item needs all of the
// tags (behaviour 1) or any of them (2). The sheet edits `parameters` only;
// OK hands them to the collection (one undoable change, "Edit Tag
// Collection") or to the library window, which makes a new collection. One
// such sheet runs at a time: asking again brings the open one forward.
class OGEditTagCollectionWindowController : public OGTagSheetController
{
    Q_OBJECT

public:
    static inline const QString FrameAutosaveName = QStringLiteral("OGEditTagCollectionSheet");
    enum Behavior { AllTags = 1, AnyTag = 2 };

    static OGEditTagCollectionWindowController* beginNewTagCollectionSheet();
    static OGEditTagCollectionWindowController*
    beginEditTagCollectionSheetForTagCollection(const std::shared_ptr<OGTagCollection>& collection);
    // The controller whose sheet is up, if any.
    static OGEditTagCollectionWindowController* runningController();

    explicit OGEditTagCollectionWindowController(const std::shared_ptr<OGTagCollection>& collection = nullptr);
    ~OGEditTagCollectionWindowController() override;

    const QVariantMap& parameters() const { return m_parameters; }
    void setParameter(const QString& key, const QVariant& value);
    std::shared_ptr<OGTagCollection> tagCollection() const { return m_tagCollection; }
    bool canCommitSheet() const override;

    QDialog* window() override;
    QLineEdit* nameField() const { return m_nameField; }
    QComboBox* behaviorControl() const { return m_behaviorControl; }

    void runSheet();
    void sheetDidEnd(int returnCode) override;

private:
    void takeFieldValues();

    QVariantMap m_parameters;
    std::shared_ptr<OGTagCollection> m_tagCollection;
    QPointer<QLineEdit> m_nameField;
    QPointer<QComboBox> m_behaviorControl;
};
