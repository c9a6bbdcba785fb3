#pragma once

#include "platform/richtext/TextRange.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

struct Hunhandle;

// Spelling through Hunspell with one dictionary. The shared checker uses the
// dictionary of the user's language when one is installed, else en_US; a
// checker without a dictionary finds every word correct.
class OGSpellChecker
{
public:
    // The folders searched for "<language>.aff" and "<language>.dic";
    // VARNOTH_HUNSPELL_PATH (colon separated) comes first.
    static QStringList dictionaryFolders();
    // The checker for the user's language, made on first use.
    static std::shared_ptr<OGSpellChecker> shared();
    // For tests: the next shared() looks for a dictionary again.
    static void resetShared();

    // A checker with the dictionary of `language` ("de_DE") from the usual folders.
    static std::shared_ptr<OGSpellChecker> forLanguage(const QString& language);
    // A checker with the given affix and dictionary files.
    OGSpellChecker(const QString& affixPath, const QString& dictionaryPath, const QString& language = {});
    ~OGSpellChecker();
    OGSpellChecker(const OGSpellChecker&) = delete;
    OGSpellChecker& operator=(const OGSpellChecker&) = delete;

    bool hasDictionary() const { return m_handle != nullptr; }
    QString language() const { return m_language; }

    bool isCorrect(const QString& word) const;
    // Takes `word` as correctly spelt from now on (for this checker only).
    void addWord(const QString& word);
    QStringList suggestions(const QString& word) const;
    // The words of `text` that are misspelled, as ranges of `text`. A word
    // ending at `unjudgedWordEnd` (the one being typed) is left out.
    QList<TextRange> misspelledRanges(const QString& text, qsizetype unjudgedWordEnd = -1) const;
    // Words of `text` as the checker splits it: runs of letters and digits,
    // with apostrophes inside a word kept.
    static QList<TextRange> wordRanges(const QString& text);

private:
    QByteArray encode(const QString& word) const;
    QString decode(const char* text) const;

    Hunhandle* m_handle = nullptr;
    // Verdicts already given: a text is checked again on every keystroke in
    // its paragraph, and the dictionary never changes.
    mutable QMutex m_mutex;
    mutable QHash<QString, bool> m_verdicts;
    QString m_language;
    bool m_utf8 = true;
};
