#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The find string of the process and its search options, shared by every
// find field of the program. No other program on the desktop shares a find
// string, so the buffer lives here and not on a clipboard.
//
// The options are a property list dictionary: "NSFindPanelCaseInsensitiveSearch"
// (boolean) and "NSFindPanelSubstringMatch" (0 contains, 1 starts with,
// 2 whole word, 3 ends with).
class OGFindBuffer final : public QObject
{
    Q_OBJECT

public:
    static inline const QString CaseInsensitiveSearchKey = QStringLiteral("NSFindPanelCaseInsensitiveSearch");
    static inline const QString SubstringMatchKey = QStringLiteral("NSFindPanelSubstringMatch");

    static OGFindBuffer& shared();

    QString string() const { return m_string; }
    // What was written as options: a dictionary normally, but readers check.
    QVariant options() const { return m_options; }
    // Replaces string and options together, as one write.
    void write(const QString& string, const QVariant& options);
    // Empties the buffer (tests start from nothing).
    void clear();

    // The substring-match value for a match type, and back; values that are
    // none of the known ones read as "contains".
    static unsigned substringMatchForMatchType(int matchType);
    static int matchTypeForSubstringMatch(unsigned substringMatch);

signals:
    void changed();

private:
    OGFindBuffer() = default;

    QString m_string;
    QVariant m_options;
};
