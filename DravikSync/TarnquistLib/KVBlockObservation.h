#pragma once

#include "DravikSync/TarnquistLib/KVObserverTrampoline.h"

#include <QStringList>

class QThreadPool;

// Block observation of QObject properties (those with a notify signal),
// identified by tokens. Observations of one object are kept beside it and go
// away with it.
namespace Tarnquist {

// Returns the token of the new observation. `queue` may be null: the task then
// runs on the thread that changed the property.
QString addObserverForKeyPath(QObject* object, const QString& keyPath, QThreadPool* queue,
                              KVObserverTrampoline::Task task);
QString addObserverForKeyPath(QObject* object, const QString& keyPath, KVObserverTrampoline::Task task);
// An unknown token is logged and ignored.
void removeObserverWithBlockToken(QObject* object, const QString& token);

// The tokens saved with the object (a new empty list when none is attached).
QStringList kvBlockTokens(const QObject* object);
void setKVBlockTokens(QObject* object, const QStringList& tokens);
// Removes every observation of the saved tokens, then the list itself.
void removeAllObservationsWithSavedTokens(QObject* object);

// Whether the object has an observer map attached (for tests).
bool hasObserverMap(const QObject* object);

} // namespace Tarnquist
