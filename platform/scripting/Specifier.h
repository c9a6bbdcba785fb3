#pragma once

#include "platform/objectstore/Predicate.h"

#include <QList>
#include <QString>
#include <expected>
#include <optional>

namespace scripting {

// Why specifier text was refused, and where: the 1-based column of the
// character at fault.
struct SpecifierSyntaxError
{
    int column = 0;
    QString message;
    // "column <n>: <message>"
    QString text() const { return QStringLiteral("column %1: %2").arg(column).arg(message); }
};

// How one step picks among the elements of its key.
struct SpecifierForm
{
    enum class Kind { Every, Index, Name, UniqueID, Range, Test };
    Kind kind = Kind::Every;
    // Index: 1-based, negative from the end. Range: both ends, each the same way.
    qint64 index = 0;
    qint64 rangeEnd = 0;
    // Name or unique ID.
    QString text;
    // Test: the predicate over the class's properties, and the text it came from.
    std::optional<objectstore::Predicate> test;
    QString testText;
};

// One step: a key, and for an element key how it picks (none: every element,
// or a property).
struct SpecifierStep
{
    QString key;
    std::optional<SpecifierForm> form;
    int column = 0;
};

// Parsed specifier text: steps from the application (or from an object
// reference at its start) joined by "/", each `key` or `key[form]`:
//
//   collections["Work"]/notes[?name CONTAINS[c] "milk"]/name
//   /com/orlenwick/varnoth4/items/0F1E…_…/tags[-1]
//
// Forms: an index (1-based, negative from the end), "name", id="…", a range
// a:b, *, or a test ?predicate in the object store's predicate format.
// Strings escape \" and \\. At most MaximumLength bytes and MaximumSteps steps.
class Specifier
{
public:
    static constexpr int MaximumLength = 4096;
    static constexpr int MaximumSteps = 32;

    static std::expected<Specifier, SpecifierSyntaxError> parse(QStringView text);

    // The object reference the text began with ("/com/orlenwick/varnoth4/items/…",
    // ".../browserWindows/<n>", ".../editorWindows/<n>"); empty for the application.
    const QString& reference() const { return m_reference; }
    const QList<SpecifierStep>& steps() const { return m_steps; }
    bool isEmpty() const { return m_reference.isEmpty() && m_steps.isEmpty(); }

    // The text of the specifier in its written form; parses back equal.
    // With a step count, the text of the reference and the first steps only.
    QString toString(qsizetype stepCount = -1) const;
    // A string in specifier form: quoted, with \" and \\ escaped.
    static QString quoted(const QString& text);

private:
    QString m_reference;
    QList<SpecifierStep> m_steps;
};

} // namespace scripting
