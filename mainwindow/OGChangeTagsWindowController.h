#pragma once

#include "mainwindow/OGTagSheetController.h"

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include "appkit/controls/OGTokenField.h"

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace objectstore {
class ManagedObjectContext;
}

// The sheet that adds tags to, removes tags from, or replaces the tags of
// several items at once, as one undoable change named "Change Tags". Tags
// that do not exist yet are made through the tag manager when adding or
// replacing; removing never makes one. Each running sheet keeps its
// controller alive until it ends; several windows may have one each.
class OGChangeTagsWindowController : public OGTagSheetController
{
    Q_OBJECT

public:
    enum ChangeMode { Add = 0, Remove = 1, Replace = 2 };

    static OGChangeTagsWindowController* beginChangeTagsSheetForItems(const QList<objectstore::ObjectRef>& items,
                                                                      bool isSelection,
                                                                      objectstore::ManagedObjectContext* context,
                                                                      QWidget* window);
    // The controllers whose sheets are up.
    static QList<OGChangeTagsWindowController*> runningControllers();

    OGChangeTagsWindowController(const QList<objectstore::ObjectRef>& items,
                                 objectstore::ManagedObjectContext* context);
    ~OGChangeTagsWindowController() override;

    const QList<objectstore::ManagedObjectID>& items() const { return m_items; }
    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    bool operatingOnSelectedItems() const { return m_operatingOnSelectedItems; }
    void setOperatingOnSelectedItems(bool selected);
    int changeMode() const { return m_changeMode; }
    void setChangeMode(int mode);
    QStringList tagNames() const;
    void setTagNames(const QStringList& names);
    bool canCommitSheet() const override { return !tagNames().isEmpty(); }
    QString changeModeCaptionString() const;
    // The caption after the mode control, for `count` items.
    static QString captionForMode(int mode, bool selection, qsizetype count);

    QDialog* window() override;
    QComboBox* changeModeControl() const { return m_modeControl; }
    void sheetDidEnd(int returnCode) override;

private:
    void updateInterface() override;

    QList<objectstore::ManagedObjectID> m_items;
    objectstore::ManagedObjectContext* m_context = nullptr;
    bool m_operatingOnSelectedItems = false;
    int m_changeMode = Add;
    QPointer<QComboBox> m_modeControl;
    QPointer<QLabel> m_caption;
};
