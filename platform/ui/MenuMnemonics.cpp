/*
 * Gives the entries of a menu unique mnemonics and keeps them unique as the entries change.
 * manage() puts one event-filtering keeper on a menu, which reaches the submenus, collects the
 * titles that show, passes them through assign() and writes back those that came out different. A
 * title written back carries its marker, so the next pass reads it as the title's own and keeps it
 * unless an earlier title has the same letter. assign() works on text alone and needs no widget.
 */
#include "platform/ui/MenuMnemonics.h"

#include "platform/ui/DeferredCall.h"

#include <QAction>
#include <QActionEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace ui::MenuMnemonics {

namespace {

constexpr const char* ManagedProperty = "ui.menuMnemonicsManaged";

// The part of a title the menu shows as its text; a tab starts the key.
qsizetype textLength(const QString& title)
{
    const qsizetype tab = title.indexOf(QLatin1Char('\t'));
    return tab < 0 ? title.size() : tab;
}

// Where the title's own mnemonic letter is, or -1.
qsizetype ownMnemonic(const QString& title)
{
    const qsizetype length = textLength(title);
    // The bound leaves out a lone marker at the end of the text or right before the tab, as no
    // letter follows it there.
    for (qsizetype i = 0; i + 1 < length; ++i) {
        if (title.at(i) != QLatin1Char('&'))
            continue;
        if (title.at(i + 1) == QLatin1Char('&')) {
            // Steps over both halves of "&&". In "A&&B&C" the scan goes from index 1 to 3 and
            // returns 5, the C.
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

QChar key(QChar letter)
{
    // Upper and lower case share one mnemonic, so "F" and "f" count as the same taken key.
    return letter.toCaseFolded();
}

// The first free letter or digit of the title, at the start of a word only
// or anywhere; -1 when none is free. A literal "&&" is no candidate.
qsizetype freeLetter(const QString& title, const QSet<QChar>& taken, bool wordStartsOnly)
{
    const qsizetype length = textLength(title);
    bool wordStart = true;
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = title.at(i);
        if (c == QLatin1Char('&')) {
            // The character after the marker is passed over with it, and what follows is no word
            // start: the D of "R&&D" is found only when letters anywhere are allowed.
            ++i;
            wordStart = false;
            continue;
        }
        const bool candidate = c.isLetterOrNumber();
        if (candidate && (wordStart || !wordStartsOnly) && !taken.contains(key(c)))
            return i;
        // An apostrophe, straight or curly, does not end a word, so "Don't Save" offers D and S as
        // word starts but not the t.
        wordStart = !candidate && c != QLatin1Char('\'') && c != QChar(0x2019);
    }
    return -1;
}

// One keeper per menu, owned by the menu as its child, so the two go together.
class MnemonicKeeper : public QObject
{
public:
    explicit MnemonicKeeper(QWidget* menu) : QObject(menu), m_menu(menu), m_update(this, [this] { update(); })
    {
        menu->installEventFilter(this);
        if (auto* popup = qobject_cast<QMenu*>(menu))
            connect(popup, &QMenu::aboutToShow, this, &MnemonicKeeper::update);
        for (QAction* action : menu->actions()) {
            if (action->menu())
                manage(action->menu());
        }
        // A menu bar has no aboutToShow to wait for, so it gets its mnemonics at once.
        if (qobject_cast<QMenuBar*>(menu))
            update();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_menu)
            return false;
        switch (event->type()) {
        case QEvent::ActionAdded:
            if (QAction* action = static_cast<QActionEvent*>(event)->action(); action && action->menu())
                manage(action->menu());
            [[fallthrough]];
        case QEvent::ActionChanged:
        case QEvent::ActionRemoved:
            // A hidden menu gets its mnemonics as it is about to show.
            if (!m_assigning && (m_menu->isVisible() || qobject_cast<QMenuBar*>(m_menu)))
                m_update.schedule();
            break;
        case QEvent::Show:
            // After every other handler of aboutToShow filled or retitled it.
            update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void update()
    {
        // This pass reads the present titles, which makes one still scheduled needless.
        m_update.cancel();
        QList<QAction*> entries;
        QStringList titles;
        for (QAction* action : m_menu->actions()) {
            // What does not show as text must not use up a letter that a visible entry could have.
            if (action->isSeparator() || !action->isVisible() || action->text().isEmpty())
                continue;
            entries.append(action);
            titles.append(action->text());
        }
        // assign() answers one title for each it was given, in the same order, so index i means
        // the same entry in all three lists.
        const QStringList assigned = assign(titles);
        // setText() sends ActionChanged back to the event filter; without the flag each pass would
        // schedule another.
        m_assigning = true;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (assigned.at(i) != titles.at(i))
                entries.at(i)->setText(assigned.at(i));
        }
        m_assigning = false;
    }

    QWidget* m_menu;
    DeferredCall m_update;
    bool m_assigning = false;
};

} // namespace

void manage(QWidget* menuOrMenuBar)
{
    if (!menuOrMenuBar || menuOrMenuBar->property(ManagedProperty).toBool())
        return;
    if (!qobject_cast<QMenu*>(menuOrMenuBar) && !qobject_cast<QMenuBar*>(menuOrMenuBar))
        return;
    // Marked before the keeper exists, because its constructor calls manage() for the submenus and
    // a menu met again must stop at the check above.
    menuOrMenuBar->setProperty(ManagedProperty, true);
    new MnemonicKeeper(menuOrMenuBar);
}

QStringList assign(const QStringList& titles)
{
    // Starts as the given titles, so one that finds no free letter comes back unchanged, with any
    // marker it had. `bases` serves only the search.
    QStringList result = titles;
    // A title whose own mnemonic an earlier title has already ("&File" and
    // "&Format") gives it up and gets a free one like a title without.
    QStringList bases = titles;
    QSet<QChar> taken;
    QList<qsizetype> open;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const qsizetype own = ownMnemonic(titles.at(i));
        if (own >= 0 && !taken.contains(key(titles.at(i).at(own)))) {
            taken.insert(key(titles.at(i).at(own)));
        } else if (!titles.at(i).isEmpty()) {
            // `own` is the letter's index and the marker stands just before it: "&Format" has own
            // = 1 and becomes left(0) + mid(1), "Format".
            if (own >= 0)
                bases[i] = titles.at(i).left(own - 1) + titles.at(i).mid(own);
            open.append(i);
        }
    }
    // All open titles try their word starts before any takes an inner letter. "&File", "&Format",
    // "Find" keep F for the first; the others have no free word start and become "F&ormat" and
    // "F&ind" in the second round.
    for (const bool wordStartsOnly : {true, false}) {
        QList<qsizetype> left;
        for (const qsizetype i : std::as_const(open)) {
            const qsizetype at = freeLetter(bases.at(i), taken, wordStartsOnly);
            if (at < 0) {
                left.append(i);
                continue;
            }
            taken.insert(key(bases.at(i).at(at)));
            result[i] = bases.at(i).left(at) + QLatin1Char('&') + bases.at(i).mid(at);
        }
        open = left;
    }
    return result;
}

QString withoutMnemonic(const QString& title)
{
    QString plain;
    plain.reserve(title.size());
    // The character after a marker is copied without being looked at, which turns "&&" into "&"; a
    // marker that ends the title is kept.
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title.at(i) == QLatin1Char('&') && i + 1 < title.size())
            ++i;
        plain.append(title.at(i));
    }
    return plain;
}

} // namespace ui::MenuMnemonics
