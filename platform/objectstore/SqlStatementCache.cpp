/*
 * Remembers the SQL built for a fetch under a key, the shape, that describes the request without
 * its constant values. shapeOf writes the shape and collects the constants in the order it meets
 * them, find looks the shape up, and insert stores a statement only if those constants are exactly
 * its bindings. Requests that differ only in such constants can then share one statement, each
 * binding its own. The map is guarded by a mutex; building a shape touches no shared state.
 */
#include "platform/objectstore/SqlStatementCache.h"

#include <QMutexLocker>
#include <QVarLengthArray>

namespace objectstore {

namespace {

constexpr char16_t Separator = u'\x1f';

// A shape is built for every fetch, before the cache can answer: it is
// written into a buffer on the stack and made a string once.
using ShapeBuffer = QVarLengthArray<char16_t, 256>;

// Numbers go into a shape as raw 16-bit units: formatting them would cost
// more than the lookup saves.
void appendNumber(ShapeBuffer& shape, quint64 value, int units)
{
    for (int i = 0; i < units; ++i, value >>= 16)
        shape.append(char16_t(value & 0xffff));
}

// Adds no length or end mark: the caller must append something after the text that keeps it apart
// from what follows.
void appendText(ShapeBuffer& shape, const QString& text)
{
    shape.append(reinterpret_cast<const char16_t*>(text.constData()), text.size());
}

// Only these three types may be left out of a shape as values. Any other type, a plain int
// included, makes the whole request uncacheable.
bool isPlainConstant(const Value& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
        return !value.isNull();
    default:
        return false;
    }
}

// Returns false when the expression cannot be cached; shape and constants are then half filled and
// must not be used.
bool appendShape(const Expression& expression, ShapeBuffer& shape, QVariantList& constants)
{
    switch (expression.kind()) {
    case Expression::Kind::Constant: {
        const Value& constant = expression.constantValue();
        if (!isPlainConstant(constant))
            return false;
        shape.append(u'#');
        // The type stays in the shape though the value does not: comparisons with 3 and 4 share a
        // statement, one with 3.0 gets its own.
        appendNumber(shape, quint64(constant.typeId()), 2);
        constants.append(constant);
        return true;
    }
    case Expression::Kind::KeyPath:
        shape.append(u'K');
        for (const QString& key : expression.keys()) {
            appendText(shape, key);
            shape.append(u'.');
        }
        return true;
    case Expression::Kind::Self:
        shape.append(u'S');
        return true;
    case Expression::Kind::Variable:
        shape.append(u'$');
        appendText(shape, expression.variableName());
        return true;
    case Expression::Kind::Aggregate:
        return false;
    }
    return false;
}

// Visits the left side before the right and subpredicates in list order, which fixes the order of
// the constants. sameBindings later checks that the statement binds them in that same order.
bool appendShape(const Predicate& predicate, ShapeBuffer& shape, QVariantList& constants)
{
    switch (predicate.type()) {
    case Predicate::Type::True:
        shape.append(u'T');
        return true;
    case Predicate::Type::False:
        shape.append(u'F');
        return true;
    case Predicate::Type::Comparison:
        shape.append(u'C');
        appendNumber(shape, quint64(predicate.op()), 1);
        appendNumber(shape, quint64(predicate.modifier()), 1);
        appendNumber(shape, quint64(predicate.options()), 2);
        appendText(shape, predicate.selector());
        shape.append(Separator);
        if (!appendShape(predicate.lhs(), shape, constants))
            return false;
        shape.append(Separator);
        if (!appendShape(predicate.rhs(), shape, constants))
            return false;
        shape.append(Separator);
        return true;
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not:
        shape.append(u'P');
        appendNumber(shape, quint64(predicate.type()), 1);
        // The brackets record the nesting, so the same comparisons grouped differently get
        // different shapes.
        shape.append(u'(');
        for (const Predicate& sub : predicate.subpredicates()) {
            if (!appendShape(sub, shape, constants))
                return false;
        }
        shape.append(u')');
        return true;
    }
    return false;
}

// Decides whether the constants can stand in for the bindings in later requests of this shape. Two
// empty lists pass, so a statement without constants is cached too.
bool sameBindings(const QVariantList& constants, const QVariantList& bindings)
{
    if (constants.size() != bindings.size())
        return false;
    for (qsizetype i = 0; i < constants.size(); ++i) {
        // The type is checked as well because QVariant's == finds 2 and 2.0 equal.
        if (constants.at(i).typeId() != bindings.at(i).typeId() || constants.at(i) != bindings.at(i))
            return false;
        // Equal constants would hide a changed order: 5 and 5 match even if the statement binds
        // them swapped, and a later request with 3 and 5 would then get them the wrong way round.
        // Such a request is not cached, but one of the same shape with distinct values can be.
        for (qsizetype j = 0; j < i; ++j) {
            if (constants.at(j) == constants.at(i))
                return false;
        }
    }
    return true;
}

} // namespace

// Gives nullopt when the predicate holds something that cannot be cached; the constants are then
// incomplete. With applyPredicate false, the shape equals that of a request without a predicate.
std::optional<QString> SqlStatementCache::shapeOf(const FetchRequest& request, bool applyPredicate,
                                                  bool applySortAndLimit, const QString& columns,
                                                  QVariantList& constants)
{
    constants.clear();
    ShapeBuffer shape;
    // The entity is identified by its address, so a shape means something only while that entity
    // object lives.
    appendNumber(shape, quint64(quintptr(request.entity)), 4);
    shape.append(request.includesSubentities ? u'+' : u'-');
    appendText(shape, columns);
    shape.append(Separator);
    // When sort and limit are not applied they stay out of the shape, so requests differing only
    // in them share an entry.
    if (applySortAndLimit) {
        for (const SortDescriptor& descriptor : request.sortDescriptors) {
            appendText(shape, descriptor.keyPath());
            shape.append(descriptor.ascending() ? u'<' : u'>');
            appendNumber(shape, quint64(descriptor.comparator()), 1);
        }
        shape.append(u'L');
        // Limit and offset are part of the shape, not constants, so each page of a paged fetch has
        // its own entry.
        appendNumber(shape, quint64(quint32(request.fetchLimit)), 2);
        appendNumber(shape, quint64(quint32(request.fetchOffset)), 2);
    }
    shape.append(Separator);
    if (applyPredicate && request.predicate && !appendShape(*request.predicate, shape, constants))
        return std::nullopt;
    // The length is passed because raw numbers can put zero units in the middle of a shape.
    return QString(reinterpret_cast<const QChar*>(shape.constData()), shape.size());
}

// Returns a copy of the string, which stays valid if another thread clears the map after the lock
// is released.
std::optional<QString> SqlStatementCache::find(const QString& shape) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_statements.constFind(shape);
    if (it == m_statements.constEnd())
        return std::nullopt;
    return *it;
}

void SqlStatementCache::insert(const QString& shape, const QString& sql, const QVariantList& constants,
                               const QVariantList& bindings)
{
    // Refusing here costs only speed: the shape stays unknown and find keeps returning nullopt for
    // it.
    if (!sameBindings(constants, bindings))
        return;
    QMutexLocker locker(&m_mutex);
    // A full cache is emptied at once, so no order of use has to be tracked.
    if (m_statements.size() >= Capacity)
        m_statements.clear();
    m_statements.insert(shape, sql);
}

} // namespace objectstore
