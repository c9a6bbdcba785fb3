#include "platform/objectstore/SqlStatementCache.h"

#include <QMutexLocker>

namespace objectstore {

namespace {

constexpr QChar Separator = u'\x1f';

// Numbers go into a shape as raw 16-bit units: a shape is built for every
// fetch, and formatting them would cost more than the lookup saves.
void appendNumber(QString& shape, quint64 value, int units)
{
    for (int i = 0; i < units; ++i, value >>= 16)
        shape += QChar(char16_t(value & 0xffff));
}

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

bool appendShape(const Expression& expression, QString& shape, QVariantList& constants)
{
    switch (expression.kind()) {
    case Expression::Kind::Constant:
        if (!isPlainConstant(expression.constantValue()))
            return false;
        shape += u'#';
        appendNumber(shape, quint64(expression.constantValue().typeId()), 2);
        constants.append(expression.constantValue());
        return true;
    case Expression::Kind::KeyPath:
        shape += u'K';
        for (const QString& key : expression.keys())
            shape.append(key).append(u'.');
        return true;
    case Expression::Kind::Self:
        shape += u'S';
        return true;
    case Expression::Kind::Variable:
        shape.append(u'$').append(expression.variableName());
        return true;
    case Expression::Kind::Aggregate:
        return false;
    }
    return false;
}

bool appendShape(const Predicate& predicate, QString& shape, QVariantList& constants)
{
    switch (predicate.type()) {
    case Predicate::Type::True:
        shape += u'T';
        return true;
    case Predicate::Type::False:
        shape += u'F';
        return true;
    case Predicate::Type::Comparison:
        shape += u'C';
        appendNumber(shape, quint64(predicate.op()), 1);
        appendNumber(shape, quint64(predicate.modifier()), 1);
        appendNumber(shape, quint64(predicate.options()), 2);
        shape.append(predicate.selector()).append(Separator);
        if (!appendShape(predicate.lhs(), shape, constants))
            return false;
        shape += Separator;
        if (!appendShape(predicate.rhs(), shape, constants))
            return false;
        shape += Separator;
        return true;
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not:
        shape += u'P';
        appendNumber(shape, quint64(predicate.type()), 1);
        shape += u'(';
        for (const Predicate& sub : predicate.subpredicates()) {
            if (!appendShape(sub, shape, constants))
                return false;
        }
        shape += u')';
        return true;
    }
    return false;
}

bool sameBindings(const QVariantList& constants, const QVariantList& bindings)
{
    if (constants.size() != bindings.size())
        return false;
    for (qsizetype i = 0; i < constants.size(); ++i) {
        if (constants.at(i).typeId() != bindings.at(i).typeId() || constants.at(i) != bindings.at(i))
            return false;
        for (qsizetype j = 0; j < i; ++j) {
            if (constants.at(j) == constants.at(i))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<QString> SqlStatementCache::shapeOf(const FetchRequest& request, bool applyPredicate,
                                                  bool applySortAndLimit, const QString& columns,
                                                  QVariantList& constants)
{
    constants.clear();
    constants.reserve(4);
    QString shape;
    shape.reserve(128 + columns.size());
    appendNumber(shape, quint64(quintptr(request.entity)), 4);
    shape += request.includesSubentities ? u'+' : u'-';
    shape.append(columns).append(Separator);
    if (applySortAndLimit) {
        for (const SortDescriptor& descriptor : request.sortDescriptors) {
            shape.append(descriptor.keyPath()).append(descriptor.ascending() ? u'<' : u'>');
            appendNumber(shape, quint64(descriptor.comparator()), 1);
        }
        shape += u'L';
        appendNumber(shape, quint64(quint32(request.fetchLimit)), 2);
        appendNumber(shape, quint64(quint32(request.fetchOffset)), 2);
    }
    shape += Separator;
    if (applyPredicate && request.predicate && !appendShape(*request.predicate, shape, constants))
        return std::nullopt;
    return shape;
}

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
    if (!sameBindings(constants, bindings))
        return;
    QMutexLocker locker(&m_mutex);
    if (m_statements.size() >= Capacity)
        m_statements.clear();
    m_statements.insert(shape, sql);
}

} // namespace objectstore
