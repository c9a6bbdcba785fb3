/*
 * Drives the filter bar with six tags inserted into a real store's context, which the tests never
 * save. The library is started once for the program, while init() gives each test a new context,
 * tags, window and bar. The bar's target is a recorder that outlives them and is cleared each
 * time. Tests set content, resize the bar or send it mouse events, then read back geometry, the
 * overflow list and what was recorded. Expected positions come from font metrics or from pills
 * already laid out, not from fixed pixel numbers.
 */
#include "mainwindow/OGTagFilterBar.h"
#include "mainwindow/OGTagFilterButton.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGTag.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace objectstore;

// Records the bar's action: who sent it, and the tag it carried.
class ActionRecorder : public QObject
{
    Q_OBJECT

public:
    // Raw pointers to the bar's buttons or menu actions, so an entry is good only as long as its
    // sender lives.
    QList<QObject*> senders;
    // One entry per sender of the two kinds handled below; any other sender would leave this list
    // shorter than senders.
    QList<ObjectRef> tags;

    // init() hands this name to the bar as a string, so a rename must be made there too.
    // Q_INVOKABLE puts the method in the meta-object, where it can be found by name.
    Q_INVOKABLE void performRemoveFilterTag(QObject* sender)
    {
        // Recorded before the sender's type is looked at, so a call from an unexpected sender
        // still shows in the count.
        senders.append(sender);
        if (auto* button = qobject_cast<OGTagFilterButton*>(sender))
            tags.append(button->representedTag());
        else if (auto* action = qobject_cast<QAction*>(sender))
            tags.append(action->data().value<ObjectRef>());
    }
};

// The filter bar over tags of a real library: its pills, their crosses,
// the overflow chevron and its menu.
class tst_OGTagFilterBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sameContentDoesNotRebuild();
    void pillsAreLaidOutInOrder();
    void exactWidthShowsEveryPill_data();
    void exactWidthShowsEveryPill();
    void renameLaysOutAgain();
    void onlyTheCrossRemoves_data();
    void onlyTheCrossRemoves();
    void overflowMenuItemIsTheSender();
    void emptyBarReadsNoFilter();

private:
    QList<ObjectRef> tags(int count);
    // The right edge of the last pill when all are laid out.
    int pillsWidth() const;

    // Members are destroyed in reverse order, which would end the library before this context. The
    // explicit resets in cleanup() and cleanupTestCase() keep the order right: context first,
    // library last.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::optional<LibraryServices> m_library;
    QList<ObjectRef> m_tags;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child; cleanup() nulls the pointer after the window has deleted the
    // bar.
    OGTagFilterBar* m_bar = nullptr;
    ActionRecorder m_recorder;
};

void tst_OGTagFilterBar::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    // An existing coordinator is not taken as proof that the stack is configured. The next line
    // polls for that while events keep running.
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QTRY_VERIFY(OGPersistentStoreManager::sharedManager().isPersistenceStackConfigured());
}

void tst_OGTagFilterBar::init()
{
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // Tests find tags by position, so the order matters: "glaze" is the one renamed, and the
    // overflow test needs all six.
    const QStringList names{QStringLiteral("glaze"),     QStringLiteral("kiln"),        QStringLiteral("stoneware"),
                            QStringLiteral("porcelain"), QStringLiteral("raku firing"), QStringLiteral("ash")};
    m_tags.clear();
    for (const QString& name : names) {
        auto tag = m_context->insertNewObject(OGTag::EntityName);
        tag->setValue(u"name", name);
        m_tags.append(tag);
    }
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 40);
    // The bar is placed by hand and not by a layout, so the tests can resize it without a layout
    // setting it back.
    m_bar = new OGTagFilterBar(m_window.get());
    m_bar->setGeometry(0, 0, 600, 26);
    m_bar->setTarget(&m_recorder, "performRemoveFilterTag");
    // isVisible() is true only when the ancestors are shown as well, so without this every
    // visibility check on pills and chevron would read false.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_recorder.senders.clear();
    m_recorder.tags.clear();
}

void tst_OGTagFilterBar::cleanup()
{
    // The window goes first and takes the bar and its pills along, while the tags they show still
    // exist. The tags are let go before their context.
    m_window.reset();
    m_bar = nullptr;
    m_tags.clear();
    m_context.reset();
}

void tst_OGTagFilterBar::cleanupTestCase()
{
    m_library.reset();
}

QList<ObjectRef> tst_OGTagFilterBar::tags(int count)
{
    // Takes from the front, so two calls with the same count give equal lists. A count above six
    // is cut to six.
    return m_tags.mid(0, count);
}

int tst_OGTagFilterBar::pillsWidth() const
{
    // last() needs a non-empty list, so set content first. The tests measure while the bar still
    // has the 600 points from init(), before they narrow it.
    const OGTagFilterButton* last = m_bar->buttons().last();
    return last->x() + last->width();
}

void tst_OGTagFilterBar::sameContentDoesNotRebuild()
{
    m_bar->setContent(tags(3));
    const quint64 built = m_bar->rebuildCount();
    const QList<OGTagFilterButton*> buttons = m_bar->buttons();
    // An equal list, but a new one: the bar must compare contents. The same button pointers
    // afterwards show that the pills were kept and not replaced by equal ones.
    m_bar->setContent(tags(3));
    QCOMPARE(m_bar->rebuildCount(), built);
    QCOMPARE(m_bar->buttons(), buttons);
    m_bar->setContent(tags(2));
    QCOMPARE(m_bar->rebuildCount(), built + 1);
    QCOMPARE(m_bar->buttons().size(), 2);
}

void tst_OGTagFilterBar::pillsAreLaidOutInOrder()
{
    m_bar->setContent(tags(3));
    const QList<OGTagFilterButton*> buttons = m_bar->buttons();
    // Each pill starts 3 points after the one before it ends: widths of 50 and 60 would give x =
    // 0, 53 and 116.
    int x = 0;
    for (int i = 0; i < buttons.size(); ++i) {
        OGTagFilterButton* button = buttons.at(i);
        QCOMPARE(button->representedTag(), m_tags.at(i));
        QCOMPARE(button->text(), m_tags.at(i)->value(u"name").toString());
        QCOMPARE(button->x(), x);
        // Bottom 5 points above the bar's bottom.
        QCOMPARE(button->y() + button->height(), m_bar->height() - 5);
        // The cell's size: h + 2 high, w + 2 (h + 2) - 2 wide.
        const QFontMetricsF metrics(button->font());
        // Kept fractional and rounded once at the end. With h = 14 and a name 30 wide, the pill is
        // 16 high and 30 + 32 - 2 = 60 wide.
        const qreal h = metrics.height();
        QCOMPARE(button->height(), qRound(h + 2.0));
        QCOMPARE(button->width(), qRound(metrics.horizontalAdvance(button->text()) + 2 * (h + 2.0) - 2.0));
        QVERIFY(button->isVisible());
        x = button->x() + button->width() + 3;
    }
    QVERIFY(!m_bar->overflowPopUpButton()->isVisible());
}

void tst_OGTagFilterBar::exactWidthShowsEveryPill_data()
{
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("shown");
    // The two rows sit on either side of the limit. If the pills end at 200, a bar of 219 shows
    // all four, and one of 218 hides the last.
    QTest::newRow("pills plus 19") << 19 << 4;
    QTest::newRow("one point less") << 18 << 3;
}

void tst_OGTagFilterBar::exactWidthShowsEveryPill()
{
    QFETCH(int, extra);
    QFETCH(int, shown);
    m_bar->setContent(tags(4));
    const int width = pillsWidth();
    m_bar->resize(width + extra, m_bar->height());
    int visible = 0;
    for (OGTagFilterButton* button : m_bar->buttons())
        visible += button->isVisible() ? 1 : 0;
    QCOMPARE(visible, shown);
    QCOMPARE(m_bar->overflowPopUpButton()->isVisible(), shown < 4);
    QCOMPARE(m_bar->overflowTags().size(), 4 - shown);
    // With all four shown there is no button at index 4 and no first overflow tag, so these reads
    // would be out of range.
    if (shown < 4) {
        // The chevron stands where the first hidden pill would.
        QCOMPARE(m_bar->overflowPopUpButton()->x(), m_bar->buttons().at(shown)->x());
        QCOMPARE(m_bar->overflowTags().first(), m_tags.at(shown));
    }
}

void tst_OGTagFilterBar::renameLaysOutAgain()
{
    m_bar->setContent(tags(3));
    // Exactly the width at which three pills fit, so a first name longer by one letter is enough
    // to push the last pill out.
    m_bar->resize(pillsWidth() + 19, m_bar->height());
    QVERIFY(m_bar->overflowTags().isEmpty());
    const quint64 built = m_bar->rebuildCount();
    // The checks follow without waiting for events: the bar has to react within setValue(). It
    // relabels and moves its pills without counting a rebuild.
    m_tags.at(0)->setValue(u"name", QStringLiteral("glazes"));
    QCOMPARE(m_bar->buttons().first()->text(), QStringLiteral("glazes"));
    QCOMPARE(m_bar->buttons().at(1)->x(), m_bar->buttons().first()->width() + 3);
    // The pills moved right; the last one no longer fits.
    QCOMPARE(m_bar->overflowTags(), QList<ObjectRef>{m_tags.at(2)});
    QCOMPARE(m_bar->rebuildCount(), built);
    // Back to a short name: everything fits again.
    m_tags.at(0)->setValue(u"name", QStringLiteral("g"));
    QVERIFY(m_bar->overflowTags().isEmpty());
}

void tst_OGTagFilterBar::onlyTheCrossRemoves_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("removes");
    QTest::newRow("name") << QStringLiteral("name") << false;
    QTest::newRow("cross") << QStringLiteral("cross") << true;
    // Press and release must both hit the cross; leaving it before the release cancels the
    // removal.
    QTest::newRow("cross, dragged off") << QStringLiteral("dragged off") << false;
}

void tst_OGTagFilterBar::onlyTheCrossRemoves()
{
    QFETCH(QString, where);
    QFETCH(bool, removes);
    m_bar->setContent(tags(2));
    OGTagFilterButton* button = m_bar->buttons().first();
    const QPoint cross = OGTagFilterButton::removeSubButtonRectForBounds(button->drawingRect()).center().toPoint();
    // A quarter of the width left of the middle, away from the cross: for a pill 80 wide centred
    // at 40, x is 20.
    const QPoint name = button->drawingRect().center().toPoint() - QPoint(button->width() / 4, 0);
    if (where == QStringLiteral("name")) {
        QTest::mouseClick(button, Qt::LeftButton, {}, name);
    } else if (where == QStringLiteral("cross")) {
        QTest::mouseClick(button, Qt::LeftButton, {}, cross);
    } else {
        QTest::mousePress(button, Qt::LeftButton, {}, cross);
        QVERIFY(button->isRemoveSubButtonPressed());
        // Built by hand to state that the left button is still held during the move. sendEvent()
        // delivers it at once, so the pressed state can be read on the next line.
        QMouseEvent move(QEvent::MouseMove, name, button->mapToGlobal(name), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(button, &move);
        QVERIFY(!button->isRemoveSubButtonPressed());
        QTest::mouseRelease(button, Qt::LeftButton, {}, name);
    }
    QCOMPARE(m_recorder.senders.size(), removes ? 1 : 0);
    if (removes) {
        QCOMPARE(m_recorder.senders.first(), button);
        QCOMPARE(m_recorder.tags.first(), m_tags.first());
    }
    // The bar itself changes nothing: its owner sets the content.
    QCOMPARE(m_bar->content(), tags(2));
}

void tst_OGTagFilterBar::overflowMenuItemIsTheSender()
{
    m_bar->setContent(tags(6));
    m_bar->resize(pillsWidth() / 2, m_bar->height());
    QVERIFY(m_bar->overflowPopUpButton()->isVisible());
    const QList<ObjectRef> overflow = m_bar->overflowTags();
    // How many pills are hidden depends on the font, so only a minimum is required; two make first
    // and last differ.
    QVERIFY(overflow.size() >= 2);
    // The hovered pill shows its cross.
    QEnterEvent enter(QPointF(2, 2), m_bar->mapToGlobal(QPointF(2, 2)), QPointF(2, 2));
    QApplication::sendEvent(m_bar->buttons().first(), &enter);
    QVERIFY(m_bar->buttons().first()->isMouseOver());
    Screenshot::write(m_window.get(), QStringLiteral("tag-filter-bar-overflow"));

    m_bar->overflowPopUpButtonWillPopUp();
    QMenu* menu = m_bar->overflowMenu();
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("<TAG FILTER BAR OVERFLOW>"));
    const QList<QAction*> actions = menu->actions();
    // Two entries come before the tags, so hidden tag i is action 2 + i; four hidden tags make six
    // actions.
    QCOMPARE(actions.size(), 2 + overflow.size());
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Remove Tag From Filter"));
    QVERIFY(!actions.at(1)->isEnabled());
    QAction* last = actions.last();
    QCOMPARE(last->data().value<ObjectRef>(), overflow.last());
    QCOMPARE(last->text().trimmed(), overflow.last()->value(u"name").toString());
    // The action is still alive when the recorder reads its tag, because the menu is emptied
    // later. Don't use `last` after the wait below.
    last->trigger();
    QCOMPARE(m_recorder.senders, QList<QObject*>{last});
    QCOMPARE(m_recorder.tags, QList<ObjectRef>{overflow.last()});
    // Emptied on the next turn, once the menu is closed.
    QTRY_VERIFY(menu->actions().isEmpty());
}

void tst_OGTagFilterBar::emptyBarReadsNoFilter()
{
    // Filled first, so that the empty state is reached by taking pills away and not just by
    // starting without them.
    m_bar->setContent(tags(2));
    m_bar->setContent({});
    QVERIFY(m_bar->buttons().isEmpty());
    QVERIFY(!m_bar->overflowPopUpButton()->isVisible());
    // Grey text at the left: some pixels of the bar's left part are not background.
    const QImage image = m_bar->grab().toImage();
    bool inked = false;
    for (int x = 0; x < 60 && !inked; ++x) {
        // qGray() runs from 0 for black to 255 for white: a pixel of 199 counts as ink, one of 200
        // does not. Both loops stop at the first hit.
        for (int y = 0; y < image.height() && !inked; ++y)
            inked = qGray(image.pixel(x, y)) < 200;
    }
    QVERIFY(inked);
    Screenshot::write(m_window.get(), QStringLiteral("tag-filter-bar-empty"));
}

VARNOTH_TEST_MAIN(tst_OGTagFilterBar)
#include "tst_OGTagFilterBar.moc"
