#pragma once

#include <QString>
#include <functional>
#include <memory>

// An immutable set of Unicode code points, cheap to copy. Sets are described
// either by their members or by a membership test (a Unicode category, a
// range), so that large sets such as "everything that is not ASCII" cost
// nothing to hold.
class CharacterSet
{
public:
    using Predicate = std::function<bool(char32_t)>;

    // The empty set.
    CharacterSet();
    // The code points of `characters`.
    static CharacterSet fromCharacters(const QString& characters);
    static CharacterSet fromPredicate(Predicate predicate);
    // The code points from `first` to `last`, both included.
    static CharacterSet fromRange(char32_t first, char32_t last);

    bool contains(char32_t codePoint) const;
    bool contains(QChar unit) const { return contains(char32_t(unit.unicode())); }

    CharacterSet inverted() const;
    CharacterSet unitedWith(const CharacterSet& other) const;

private:
    explicit CharacterSet(Predicate predicate);
    std::shared_ptr<const Predicate> m_test;
};
