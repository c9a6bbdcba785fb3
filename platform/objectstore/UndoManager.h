#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace objectstore {

// Undo and redo stacks of groups of closures. A group is open from the first
// registration until endGroup() (contexts close it at processPendingChanges,
// so every event-loop turn becomes one group). Closures run while undoing
// register their opposites on the redo stack.
class UndoManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString DidUndoNotification = QStringLiteral("NSUndoManagerDidUndoChangeNotification");
    static inline const QString DidRedoNotification = QStringLiteral("NSUndoManagerDidRedoChangeNotification");

    explicit UndoManager(QObject* parent = nullptr);

    void registerUndo(std::function<void()> action);
    // Names the open group, else the last closed one.
    void setActionName(const QString& name);
    void beginGroup();
    void endGroup();
    // Keeps the open group (opening one when none is) across endGroup()
    // until released, for work that saves on the way (and so processes its
    // changes more than once) but must stay one step, like a large import.
    // Holds nest; undo and redo end a held group all the same.
    void holdGroup();
    void releaseGroup();
    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    void undo();
    void redo();
    void removeAllActions();
    // Nest: registration is on when every disable has been matched.
    void disableRegistration() { ++m_disabled; }
    void enableRegistration()
    {
        if (m_disabled > 0)
            --m_disabled;
    }
    bool isRegistrationEnabled() const { return m_disabled == 0; }
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

signals:
    void didUndo();
    void didRedo();

private:
    struct Group
    {
        QString name;
        QList<std::function<void()>> actions;
    };
    enum class State { Idle, Undoing, Redoing };
    void run(QList<Group>& from, QList<Group>& to, State state);

    QList<Group> m_undo;
    QList<Group> m_redo;
    bool m_groupOpen = false;
    int m_held = 0;
    int m_disabled = 0;
    State m_state = State::Idle;
    Group m_collecting;
};

} // namespace objectstore
