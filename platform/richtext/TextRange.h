#pragma once

#include <algorithm>

// A span of UTF-16 code units in an attributed string: where it starts and
// how many units it covers.
struct TextRange
{
    int location = 0;
    int length = 0;

    int end() const { return location + length; }
    bool isEmpty() const { return length <= 0; }
    bool contains(int index) const { return index >= location && index < end(); }

    // The part both ranges cover; empty (at the later start) when they do not meet.
    TextRange intersected(const TextRange& other) const
    {
        const int start = std::max(location, other.location);
        const int stop = std::min(end(), other.end());
        return {start, std::max(0, stop - start)};
    }

    bool operator==(const TextRange&) const = default;
};
