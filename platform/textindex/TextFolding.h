#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The one normal form in which both indexed text and query terms are compared:
// compatibility-normalised (NFKC), fully case-folded ("Straße" and "STRASSE"
// meet), runs of white space made one space and, when asked, Latin, Greek
// and Cyrillic accents removed ("café" meets "cafe"). Japanese voicing
// marks are not accents: "が" stays apart from "か".
class TextFolding
{
public:
    static QString fold(QStringView text, bool foldDiacritics);
    // The same, as UTF-8, which is what the index stores.
    static QByteArray foldToUtf8(QStringView text, bool foldDiacritics);
    // Only the accents removed, by the same rule as fold(): case, width and
    // white space stay as written ("Café" gives "Cafe"). A search term and
    // its accent-free spelling are both highlighted in text that is not
    // folded.
    static QString removingDiacritics(QStringView text);
    // Unicode characters (not UTF-16 units) of a string: the trigram
    // tokenizer counts those.
    static qsizetype characterCount(QStringView text);
};
