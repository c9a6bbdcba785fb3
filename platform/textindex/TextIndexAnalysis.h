#pragma once

// How an index analyses text, fixed when the index file is created and kept
// in it: a query folds its words the way the index folded the documents.
struct TextIndexAnalysis
{
    // "café" and "cafe" are the same word (Latin, Greek and Cyrillic accents only).
    bool foldDiacritics = true;

    bool operator==(const TextIndexAnalysis&) const = default;
};
