// One window with the toolkit's controls and views together, for people to
// look at: the screenshots are written, never compared. What each control
// does is tested beside it; this only checks that the window comes together.

#include "appkit/controls/OGActionButton.h"
#include "appkit/controls/OGComboBox.h"
#include "appkit/controls/OGRolloverButton.h"
#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/controls/OGSquareGradientPopUpButton.h"
#include "appkit/views/OGColorBackgroundView.h"
#include "appkit/views/OGGlassView.h"
#include "appkit/views/OGSplitView.h"
#include "appkit/views/OGStackView.h"
#include "appkit/views/OGStackViewDataSource.h"
#include "appkit/windows/OGProgressPanel.h"
#include "appkit/windows/OGToolbarWindowController.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Images.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/InterfaceAnswers.h"
#include "support/ui/Screenshot.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Keeps one ready-made label per row and hands out the same pointer each time a row is asked for,
// so the labels belong to this object and not to whoever asks.
class Rows : public OGStackViewDataSource
{
public:
    Rows()
    {
        const QStringList names{"Annual report 2023.pdf", "Holiday photos", "Serial numbers", "Reading list",
                                "Bank passwords"};
        for (const QString& name : names) {
            auto* row = new QLabel(QStringLiteral("  ") + name);
            row->setFixedHeight(30);
            m_rows.append(row);
        }
    }
    // Deleting a widget also takes it out of its parent, so a view that has adopted a row is not
    // left with a dead child. The rows must not be deleted by such a parent first, or this would
    // delete them twice.
    ~Rows() override { qDeleteAll(m_rows); }
    int numberOfViewsInStackView(OGStackView*) override { return int(m_rows.size()); }
    // An index out of range gives a null pointer here, because QList::value falls back to a
    // default value instead of asserting.
    QWidget* stackView(OGStackView*, int index) override { return m_rows.value(index); }

private:
    QList<QWidget*> m_rows;
};

// The gallery's window controller: the test toolbar, and in the window the
// buttons, a bordered background view, a split view with a stack view, and
// the glass bar with an action button.
class Gallery : public OGToolbarWindowController
{
    Q_OBJECT
    Q_PROPERTY(QObject* searchField READ searchField CONSTANT)
    Q_PROPERTY(QObject* newMenu READ newMenu CONSTANT)
    Q_PROPERTY(QObject* itemDelegate READ itemDelegate CONSTANT)

public:
    Gallery()
    {
        m_newMenu.addAction(QStringLiteral("Note"));
        // The action gets a handler that does nothing, as the window is only there to be looked
        // at.
        handleAction(QStringLiteral("markAsFlagged"), [](QObject*) {});
    }
    QString toolbarConfigurationName() const override { return QStringLiteral("OGTestWindow"); }
    QObject* searchField() { return &m_search; }
    QObject* newMenu() { return &m_newMenu; }
    QObject* itemDelegate() { return nullptr; }

protected:
    // Stacks the controls, the split view and the glass bar without gaps and returns the window
    // without keeping a pointer to it. The widgets are made without parents; the layouts and
    // setCentralWidget adopt them.
    QMainWindow* loadWindow() override
    {
        auto* window = new QMainWindow;
        window->setWindowTitle(QStringLiteral("Gallery"));
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        auto* controls = new OGColorBackgroundView;
        controls->setBackgroundColor(QColor(236, 236, 236));
        controls->setBorderMask(OGColorBackgroundView::AllEdges);
        auto* form = new QFormLayout(controls);
        auto* buttons = new QHBoxLayout;
        auto* rest = new OGSquareGradientButton(QStringLiteral("Rest"));
        auto* on = new OGSquareGradientButton(QStringLiteral("On"));
        on->setCheckable(true);
        on->setChecked(true);
        auto* disabled = new OGSquareGradientButton(QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        for (QWidget* button :
             {static_cast<QWidget*>(rest), static_cast<QWidget*>(on), static_cast<QWidget*>(disabled)})
            buttons->addWidget(button);
        form->addRow(QStringLiteral("Gradient buttons"), buttons);
        auto* popUp = new OGSquareGradientPopUpButton;
        popUp->addItems({QStringLiteral("Date Modified"), QStringLiteral("Name"), QStringLiteral("Kind")});
        form->addRow(QStringLiteral("Pop-up"), popUp);
        auto* combo = new OGComboBox;
        combo->setEditable(true);
        combo->addItems({QStringLiteral("work"), QStringLiteral("home")});
        form->addRow(QStringLiteral("Combo box"), combo);
        auto* rollover = new OGRolloverButton;
        rollover->setIcon(ui::Images::named(QStringLiteral("NSStopProgressTemplate")));
        form->addRow(QStringLiteral("Rollover"), rollover);
        layout->addWidget(controls);

        auto* split = new OGSplitView(Qt::Horizontal);
        split->setObjectName(QStringLiteral("GallerySplit"));
        auto* left = new OGColorBackgroundView;
        left->setBackgroundColor(QColor(222, 228, 236));
        auto* stack = new OGStackView;
        stack->setUsesAlternatingRowBackgroundColors(true);
        stack->setDataSource(&m_rows);
        split->addWidget(left);
        split->addWidget(stack);
        // The sizes follow the order in which the panes were added: 160 for the coloured pane, 440
        // for the stack.
        split->setSizes({160, 440});
        // Only the split view has a stretch factor, so it takes the height that the controls and
        // the 23 high glass bar leave over.
        layout->addWidget(split, 1);

        auto* glass = new OGGlassView;
        glass->setFixedHeight(23);
        auto* glassLayout = new QHBoxLayout(glass);
        glassLayout->setContentsMargins(4, 0, 4, 0);
        auto* action = new OGActionButton;
        action->setMenu(&m_actionMenu);
        // The menu is a member and outlives this call, so a second call to loadWindow would add
        // both entries again. The entries of m_newMenu are added in the constructor instead.
        m_actionMenu.addAction(QStringLiteral("Rename"));
        m_actionMenu.addAction(QStringLiteral("Delete"));
        glassLayout->addWidget(action);
        glassLayout->addStretch();
        layout->addWidget(glass);

        window->setCentralWidget(central);
        window->resize(640, 480);
        return window;
    }

private:
    // Held by value, these widgets are destroyed before the base class part of the controller. Qt
    // then removes them from any parent, which therefore does not try to delete them itself.
    QLineEdit m_search;
    QMenu m_newMenu;
    QMenu m_actionMenu;
    Rows m_rows;
};

} // namespace

class tst_Gallery : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The folder has to be set before a Gallery looks up its toolbar
    // configuration. The path is joined at compile time, so VARNOTH_TEST_DATA must be a string
    // literal.
    void initTestCase()
    {
        installInterfaceAnswers(m_services);
        OGToolbarWindowController::setConfigurationFolder(QStringLiteral(VARNOTH_TEST_DATA "/toolbars"));
    }

    void galleryWindow()
    {
        Gallery gallery;
        QMainWindow* window = gallery.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(gallery.toolbar());
        Screenshot::write(window, QStringLiteral("gallery"));
        // The name becomes the end of the file name, so mode 2 is written as
        // gallery-toolbar-icon-only.
        for (const auto& [mode, name] : {std::pair{2, "icon-only"}, std::pair{3, "text-only"}}) {
            gallery.setDisplayMode(mode);
            Screenshot::write(window, QStringLiteral("gallery-toolbar-") + QLatin1String(name));
        }
        // Leaves the last mode of the loop, so that the sheet is not photographed over a text-only
        // toolbar.
        gallery.setDisplayMode(1);

        // An alert as a sheet on the gallery, photographed before it is answered.
        DialogScript dialogs;
        // The answer is set up before the sheet opens. It takes the picture first, because Escape
        // dismisses the sheet.
        dialogs.answer([window](QDialog* sheet) {
            Screenshot::writeWindow(window, QStringLiteral("gallery-alert-sheet"));
            QTest::keyClick(sheet, Qt::Key_Escape);
        });
        ui::Alert alert(QStringLiteral("Do you want to move the selected items to the Trash?"),
                        QStringLiteral("You can restore them from the Trash until you empty it."));
        alert.addButton(QStringLiteral("Move to Trash"));
        alert.addButton(QStringLiteral("Cancel"));
        int code = 0;
        ui::beginAlertSheet(alert, window, [&code](const ui::AlertReply& reply) { code = reply.code; });
        QVERIFY(dialogs.waitForDialogs(1));
        // Escape has to count as Cancel, the second button added. The reply may come after the
        // sheet has gone, so the check is repeated until it arrives or time runs out; the callback
        // writes to a local, which must still exist then.
        QTRY_COMPARE(code, ui::Alert::SecondButtonReturn);
    }

    void progressPanel()
    {
        OGProgressPanel panel;
        panel.setMessageText(QStringLiteral("Importing 12 files…"));
        panel.setInformativeText(QStringLiteral("Annual report 2023.pdf"));
        panel.setProgressMinValue(0);
        panel.setProgressMaxValue(12);
        // With a range of 0 to 12 the bar stands at 5/12, about 42 percent, so the picture shows
        // it partly filled.
        panel.setProgressValue(5);
        panel.showWindow();
        QVERIFY(panel.isVisible());
        // The panel's window is found by searching for visible dialogs. Each match is written
        // under the same name, so a second visible dialog would compete for the file. Finding none
        // fails nothing here.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                Screenshot::write(widget, QStringLiteral("gallery-progress-panel"));
        }
        panel.close();
        QVERIFY(!panel.isVisible());
    }

private:
    TestServices m_services;
};

VARNOTH_TEST_MAIN(tst_Gallery)
#include "tst_Gallery.moc"
