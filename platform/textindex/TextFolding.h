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
    // Unicode characters (not UTF-16 units) of a string: the trigram
    // tokenizer counts those.
    static qsizetype characterCount(QStringView text);
};
