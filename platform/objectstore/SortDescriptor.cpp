/*
 * Orders objects and values in memory, and turns sort orders into JSON and back. compare asks each
 * descriptor in turn until one tells the two objects apart; compareObjects reads the key path from
 * both, and compareValues picks the rule, with naturalCompare for numbers inside text. storedForm
 * and fromStoredForm translate comparators through selectorName and comparatorForSelector, so
 * those two must stay in step.
 */
#include "platform/objectstore/SortDescriptor.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/Expression.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace objectstore {

SortDescriptor::SortDescriptor(const QString& keyPath, bool ascending, Comparator comparator)
    : m_keyPath(keyPath), m_ascending(ascending), m_comparator(comparator)
{
}

// These names are written into stored sort orders, so after a rename comparatorForSelector would
// refuse orders saved under the old name.
QString SortDescriptor::selectorName() const
{
    switch (m_comparator) {
    case Comparator::Compare:
        return QStringLiteral("compare:");
    case Comparator::CaseInsensitive:
        return QStringLiteral("caseInsensitiveCompare:");
    case Comparator::LocalizedCaseInsensitive:
        return QStringLiteral("localizedCaseInsensitiveCompare:");
    case Comparator::LocalizedCaseInsensitiveNumeric:
        return QStringLiteral("localizedCaseInsensitiveNumericCompare:");
    }
    return {};
}

// The match is case-sensitive. An empty name, which is also what a missing selector gives in
// fromStoredForm, means Compare; an unknown one gives nullopt, not a default.
std::optional<SortDescriptor::Comparator> SortDescriptor::comparatorForSelector(const QString& selector)
{
    if (selector.isEmpty() || selector == u"compare:")
        return Comparator::Compare;
    if (selector == u"caseInsensitiveCompare:")
        return Comparator::CaseInsensitive;
    if (selector == u"localizedCaseInsensitiveCompare:")
        return Comparator::LocalizedCaseInsensitive;
    // Two names lead to this comparator, so an order read with localizedStandardCompare: is
    // written back under the other name.
    if (selector == u"localizedCaseInsensitiveNumericCompare:" || selector == u"localizedStandardCompare:")
        return Comparator::LocalizedCaseInsensitiveNumeric;
    return std::nullopt;
}

// Walks both folded strings side by side, digit runs as numbers and the rest by code unit. A
// result of 0 does not mean identical text: "Tag 07" and "tag 7" tie.
int SortDescriptor::naturalCompare(const QString& a, const QString& b)
{
    const QString x = Comparison::fold(a, 1), y = Comparison::fold(b, 1);
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < x.size() && x[ie].isDigit())
                ++ie;
            while (je < y.size() && y[je].isDigit())
                ++je;
            // Compare digit runs by value: strip leading zeros, then length, then digits.
            qsizetype is = i, js = j;
            // Stopping one short of the end keeps the last digit, so "000" is compared as "0" and
            // not as an empty run.
            while (is < ie - 1 && x[is] == u'0')
                ++is;
            while (js < je - 1 && y[js] == u'0')
                ++js;
            // Without leading zeros the longer run is the larger number: 2 against 10 has lengths
            // 1 and 2, giving -1. Nothing is converted to an integer, so long runs cannot
            // overflow.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            const int c = QStringView(x).mid(is, ie - is).compare(QStringView(y).mid(js, je - js));
            if (c != 0)
                return c < 0 ? -1 : 1;
            // Equal numbers can differ in length, as 007 and 7 do, so each index jumps to the end
            // of its own run.
            i = ie;
            j = je;
            continue;
        }
        if (x[i] != y[j])
            return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one string is used up here, and the one with text left sorts after it: "Tag" before
    // "Tag 2".
    if (x.size() - i != y.size() - j)
        return x.size() - i < y.size() - j ? -1 : 1;
    return 0;
}

// The text rules need two strings; a string against a number or nil gets the plain order whatever
// the comparator. CaseInsensitive and LocalizedCaseInsensitive order alike here.
int SortDescriptor::compareValues(const Value& a, const Value& b) const
{
    if (m_comparator != Comparator::Compare && a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        if (m_comparator == Comparator::LocalizedCaseInsensitiveNumeric)
            return naturalCompare(a.toString(), b.toString());
        return Comparison::order(a, b, 1);
    }
    return Comparison::order(a, b);
}

int SortDescriptor::compareObjects(const Value& a, const Value& b) const
{
    const Expression path =
        m_keyPath.isEmpty() || m_keyPath == u"SELF" ? Expression::self() : Expression::keyPath(m_keyPath);
    const int c = compareValues(path.evaluate(a, {}), path.evaluate(b, {}));
    // Negating reverses the whole order, so nil comes last when descending.
    return m_ascending ? c : -c;
}

int SortDescriptor::compare(const QList<SortDescriptor>& descriptors, const Value& a, const Value& b)
{
    for (const SortDescriptor& descriptor : descriptors) {
        const int c = descriptor.compareObjects(a, b);
        if (c != 0)
            return c;
    }
    return 0;
}

QByteArray SortDescriptor::storedForm(const QList<SortDescriptor>& descriptors)
{
    QJsonArray list;
    for (const SortDescriptor& d : descriptors)
        list.append(QJsonObject{{QStringLiteral("key"), d.m_keyPath},
                                {QStringLiteral("ascending"), d.m_ascending},
                                {QStringLiteral("selector"), d.selectorName()}});
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// One bad entry fails the whole order, so no partly read list is returned. An empty JSON list is
// valid and gives no descriptors.
std::expected<QList<SortDescriptor>, Error> SortDescriptor::fromStoredForm(const QByteArray& data)
{
    auto bad = [](const QString& why) {
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::InvalidStoredForm, QStringLiteral("The stored sort order is not valid: %1.").arg(why)));
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return bad(QStringLiteral("not a JSON list"));
    QList<SortDescriptor> result;
    for (const QJsonValue& item : document.array()) {
        // An entry that is not an object becomes an empty one here, and is then refused for its
        // missing key.
        const QJsonObject object = item.toObject();
        const QString key = object.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            return bad(QStringLiteral("a descriptor has no key"));
        auto comparator = comparatorForSelector(object.value(QStringLiteral("selector")).toString());
        if (!comparator)
            return bad(
                QStringLiteral("unknown selector \"%1\"").arg(object.value(QStringLiteral("selector")).toString()));
        // A missing or non-boolean "ascending" counts as true.
        result.append(SortDescriptor(key, object.value(QStringLiteral("ascending")).toBool(true), *comparator));
    }
    return result;
}

} // namespace objectstore
