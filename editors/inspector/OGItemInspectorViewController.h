#pragma once

#include "editors/inspector/OGInspectorViewController.h"

#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/controls/OGTokenField.h"
#include "platform/ui/ArrayController.h"

#include <QLabel>
#include <QTabWidget>
#include <QTableView>

#include <QPointer>
#include <memory>
#include <vector>

class OGAdaptiveDateCell;
class OGTokenFieldDelegate;

namespace ui {
class DeferredCall;
}

// The inspector pane of items: the kind's icon, the label pop-up, and two
// tabs, one with the dates and the tags, one with the folders that hold the
// item. Changes from the pane are undoable steps of the items' context
// ("Change Label", "Change Tags").
class OGItemInspectorViewController : public OGInspectorViewController
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGItemInspectorViewController");
    static void registerClass();

    explicit OGItemInspectorViewController(const QVariantMap& entry = {}, QObject* parent = nullptr);
    ~OGItemInspectorViewController() override;

    QLabel* iconView() const { return m_iconView; }
    OGPopUpLabelButton* labelPopUpButton() const { return m_labelPopUpButton; }
    QTabWidget* tabView() const { return m_tabView; }
    QLabel* dateCreatedTextField() const { return m_dateCreatedTextField; }
    QLabel* dateModifiedTextField() const { return m_dateModifiedTextField; }
    QLabel* dateImportedTextField() const { return m_dateImportedTextField; }
    OGTokenField* tagsTokenField() const { return m_tagsTokenField; }
    QTableView* collectionsTableView() const { return m_collectionsTableView; }
    ui::ArrayController* collectionsArrayController() const { return m_collectionsArrayController; }

    // The name of the image the icon view shows: "MultipleItemsIcon" for
    // items of several kinds, "NoteIcon" for none, else the kind's image.
    QString iconName() const { return m_iconName; }
    // How many icon and label refreshes ran (tests: a burst gives one).
    quint64 iconRefreshCount() const { return m_iconRefreshCount; }
    quint64 labelRefreshCount() const { return m_labelRefreshCount; }

    // The label the pop-up's chosen entry represents goes to every selected
    // item, as one undoable step named "Change Label".
    void setLabelFromPopUp();

    void setInspectedObjects(const QList<objectstore::ObjectRef>& objects) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void refreshIcon();
    void refreshLabel();
    void refreshFields();
    void tagsFieldChanged();
    void scheduleAll();

    QPointer<QLabel> m_iconView;
    QPointer<OGPopUpLabelButton> m_labelPopUpButton;
    QPointer<QTabWidget> m_tabView;
    QPointer<QLabel> m_dateCreatedTextField;
    QPointer<QLabel> m_dateModifiedTextField;
    QPointer<QLabel> m_dateImportedTextField;
    QPointer<OGTokenField> m_tagsTokenField;
    QPointer<QTableView> m_collectionsTableView;
    QPointer<ui::ArrayController> m_collectionsArrayController;
    OGAdaptiveDateCell* m_dateCell = nullptr;
    std::unique_ptr<OGTokenFieldDelegate> m_tagsDelegate;
    std::unique_ptr<ui::DeferredCall> m_iconRefresh;
    std::unique_ptr<ui::DeferredCall> m_labelRefresh;
    std::unique_ptr<ui::DeferredCall> m_fieldsRefresh;
    std::vector<ui::KeyValueObservation> m_observations;
    QString m_iconName;
    bool m_refreshingTags = false;
    quint64 m_iconRefreshCount = 0;
    quint64 m_labelRefreshCount = 0;
};
