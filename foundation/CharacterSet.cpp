/*
 * Represents a set as a shared, constant membership function that contains() calls. Inverting or
 * uniting wraps the operands' functions in a new one and shares their ownership, so the result may
 * outlive the operands, and each lookup runs through the whole chain.
 */
#include "foundation/CharacterSet.h"

#include <algorithm>
#include <vector>

CharacterSet::CharacterSet() : CharacterSet(Predicate([](char32_t) { return false; })) {}

CharacterSet::CharacterSet(Predicate predicate) : m_test(std::make_shared<const Predicate>(std::move(predicate))) {}

CharacterSet CharacterSet::fromCharacters(const QString& characters)
{
    std::vector<char32_t> members;
    // UCS-4 joins surrogate pairs, so a character beyond U+FFFF is one member, not two.
    for (char32_t c : characters.toUcs4())
        members.push_back(c);
    // Both unique() and the binary search need sorted input; "aba" ends as a, b.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return CharacterSet(Predicate(
        [members = std::move(members)](char32_t c) { return std::binary_search(members.begin(), members.end(), c); }));
}

CharacterSet CharacterSet::fromPredicate(Predicate predicate)
{
    // The predicate must hold a function, as contains() calls it untested.
    return CharacterSet(std::move(predicate));
}

CharacterSet CharacterSet::fromRange(char32_t first, char32_t last)
{
    // A `first` above `last` gives an empty set.
    return CharacterSet(Predicate([first, last](char32_t c) { return c >= first && c <= last; }));
}

bool CharacterSet::contains(char32_t codePoint) const
{
    return (*m_test)(codePoint);
}

CharacterSet CharacterSet::inverted() const
{
    return CharacterSet(Predicate([test = m_test](char32_t c) { return !(*test)(c); }));
}

CharacterSet CharacterSet::unitedWith(const CharacterSet& other) const
{
    return CharacterSet(Predicate([a = m_test, b = other.m_test](char32_t c) { return (*a)(c) || (*b)(c); }));
}
