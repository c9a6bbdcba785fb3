/*
 * Finds misspelled words by asking one Hunspell dictionary about each word and keeping the
 * answers. misspelledRanges splits the text with wordRanges and passes words that contain a letter
 * to isCorrect, which looks in the kept verdicts before it calls Hunspell. Spelling, adding and
 * suggesting take the same mutex, which guards the handle and the verdicts together. Without a
 * dictionary the handle stays null and these calls return early. The shared checker is made on the
 * first call of shared() and kept until resetShared().
 */
#include "appkit/text/OGSpellChecker.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

#include <hunspell/hunspell.h>

#include <algorithm>

namespace {

// Holds the one pointer that shared() fills and resetShared() empties. Callers that kept their own
// shared_ptr go on using the old checker after a reset.
std::shared_ptr<OGSpellChecker>& sharedChecker()
{
    static std::shared_ptr<OGSpellChecker> checker;
    return checker;
}

// Combining marks belong to the word, so an "e" followed by a separate accent mark does not split
// it in two.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing
           || c.category() == QChar::Mark_SpacingCombining;
}

bool isApostrophe(QChar c)
{
    return c == u'\'' || c == QChar(0x2019);
}

} // namespace

QStringList OGSpellChecker::dictionaryFolders()
{
    QStringList folders;
    const QString extra = qEnvironmentVariable("VARNOTH_HUNSPELL_PATH");
    if (!extra.isEmpty())
        folders += extra.split(u':', Qt::SkipEmptyParts);
    folders << QStringLiteral("/usr/share/hunspell") << QStringLiteral("/usr/share/myspell")
            << QStringLiteral("/usr/share/myspell/dicts");
    return folders;
}

std::shared_ptr<OGSpellChecker> OGSpellChecker::forLanguage(const QString& language)
{
    // The first folder that has both files wins; a folder with only the .aff or only the .dic is
    // passed over. For "de_DE" that means de_DE.aff and de_DE.dic side by side.
    for (const QString& folder : dictionaryFolders()) {
        const QString base = QDir(folder).filePath(language);
        if (QFileInfo::exists(base + QStringLiteral(".aff")) && QFileInfo::exists(base + QStringLiteral(".dic")))
            return std::make_shared<OGSpellChecker>(base + QStringLiteral(".aff"), base + QStringLiteral(".dic"),
                                                    language);
    }
    return nullptr;
}

std::shared_ptr<OGSpellChecker> OGSpellChecker::shared()
{
    // A reference, so the assignments below fill the static pointer itself and the next call finds
    // the checker.
    std::shared_ptr<OGSpellChecker>& checker = sharedChecker();
    if (!checker) {
        const QString language = QLocale().name(); // "de_DE"
        checker = forLanguage(language);
        if (!checker)
            checker = forLanguage(QStringLiteral("en_US"));
        // No dictionary at all: a checker that finds nothing to underline.
        if (!checker)
            checker = std::make_shared<OGSpellChecker>(QString(), QString());
        // The program's own name, which its welcome notes use, is no misspelling.
        checker->addWord(QStringLiteral("Varnoth"));
    }
    return checker;
}

void OGSpellChecker::resetShared()
{
    sharedChecker().reset();
}

OGSpellChecker::OGSpellChecker(const QString& affixPath, const QString& dictionaryPath, const QString& language)
    : m_language(language)
{
    // Returning here leaves m_handle null, which the other methods read as having no dictionary.
    if (affixPath.isEmpty() || !QFileInfo::exists(affixPath) || !QFileInfo::exists(dictionaryPath))
        return;
    m_handle = Hunspell_create(QFile::encodeName(affixPath).constData(), QFile::encodeName(dictionaryPath).constData());
    if (!m_handle)
        return;
    // Upper case makes the comparison independent of how the dictionary writes the name. An empty
    // name counts as UTF-8.
    const QByteArray encoding = QByteArray(Hunspell_get_dic_encoding(m_handle)).toUpper();
    m_utf8 = encoding.isEmpty() || encoding == "UTF-8" || encoding == "UTF8";
}

OGSpellChecker::~OGSpellChecker()
{
    if (m_handle)
        Hunspell_destroy(m_handle);
}

QByteArray OGSpellChecker::encode(const QString& word) const
{
    if (m_utf8)
        return word.toUtf8();
    // Dictionaries in a legacy encoding are nearly all Latin-1 ones.
    return word.toLatin1();
}

QString OGSpellChecker::decode(const char* text) const
{
    return m_utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

bool OGSpellChecker::isCorrect(const QString& word) const
{
    if (!m_handle || word.isEmpty())
        return true;
    // A word the dictionary's encoding cannot hold cannot be judged by it.
    if (!m_utf8 && word != QString::fromLatin1(word.toLatin1()))
        return true;
    // The handle is not safe to share between threads.
    const QMutexLocker lock(&m_mutex);
    if (const auto known = m_verdicts.constFind(word); known != m_verdicts.cend())
        return *known;
    constexpr qsizetype MaximumVerdicts = 100000;
    // Emptying the whole table at the limit bounds its memory; the cost is that words are asked of
    // Hunspell again.
    if (m_verdicts.size() >= MaximumVerdicts)
        m_verdicts.clear();
    const bool correct = Hunspell_spell(m_handle, encode(word).constData()) != 0;
    // A copy of its own: the word may only point into the caller's text.
    m_verdicts.insert(QString(word.constData(), word.size()), correct);
    return correct;
}

void OGSpellChecker::addWord(const QString& word)
{
    if (!m_handle || word.isEmpty() || (!m_utf8 && word != QString::fromLatin1(word.toLatin1())))
        return;
    // The verdict is dropped under the same lock as the addition. A word judged wrong before would
    // otherwise keep its old verdict, since isCorrect looks there first.
    const QMutexLocker lock(&m_mutex);
    Hunspell_add(m_handle, encode(word).constData());
    m_verdicts.remove(word);
}

QStringList OGSpellChecker::suggestions(const QString& word) const
{
    QStringList result;
    if (!m_handle || word.isEmpty())
        return result;
    const QMutexLocker lock(&m_mutex);
    char** list = nullptr;
    const int count = Hunspell_suggest(m_handle, &list, encode(word).constData());
    for (int i = 0; i < count; ++i)
        result << decode(list[i]);
    // Hunspell allocated the list and its strings, so it must free them; decode has made copies by
    // now.
    if (list)
        Hunspell_free_list(m_handle, &list, count);
    return result;
}

// Splits in one pass. An apostrophe stays in a word only when a word character follows it: "don't
// stop" gives {0, 5} and {6, 4}, while "dogs' tail" gives {0, 4} and {6, 4}, with the apostrophe
// in neither.
QList<TextRange> OGSpellChecker::wordRanges(const QString& text)
{
    QList<TextRange> words;
    const int length = int(text.size());
    int i = 0;
    while (i < length) {
        if (!isWordCharacter(text[i])) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < length) {
            if (isWordCharacter(text[i]))
                ++i;
            else if (isApostrophe(text[i]) && i + 1 < length && isWordCharacter(text[i + 1]))
                i += 2;
            else
                break;
        }
        words.append({start, i - start});
    }
    return words;
}

QList<TextRange> OGSpellChecker::misspelledRanges(const QString& text, qsizetype unjudgedWordEnd) const
{
    QList<TextRange> result;
    if (!m_handle)
        return result;
    for (const TextRange& range : wordRanges(text)) {
        // In "teh wrld" with unjudgedWordEnd 8, the word {4, 4} ends there and is skipped, while
        // "teh" is judged. The default of -1 matches no word, as a word's end is at least 1.
        if (range.location + range.length == unjudgedWordEnd)
            continue;
        // The word in place, not copied: this runs over the edited paragraph
        // at every keystroke, and most of its words have a verdict already.
        const QString word = QString::fromRawData(text.constData() + range.location, range.length);
        // Numbers are not words to check.
        const bool hasLetter = std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetter(); });
        if (hasLetter && !isCorrect(word))
            result.append(range);
    }
    return result;
}
