#pragma once

// Catches every message Qt's logging hands to the message handler while it
// lives (category, type and text), and puts back the handler it replaced. The
// logging rules set through QLoggingCategory::setFilterRules() are cleared
// again on the way out, so one test's rules never reach the next.

#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

struct LoggedLine
{
    QString category;
    QtMsgType type = QtDebugMsg;
    QString message;

    bool operator==(const LoggedLine&) const = default;
};

inline char* toString(const LoggedLine& line) // for QCOMPARE
{
    static const char* const types[] = {"debug", "warning", "critical", "fatal", "info"};
    return qstrdup(QStringLiteral("%1 %2 \"%3\"")
                       .arg(line.category, QLatin1String(types[line.type]), line.message)
                       .toUtf8()
                       .constData());
}

class LogCapture
{
public:
    explicit LogCapture(const QString& rules = {})
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(rules);
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Changes the rules while capturing.
    void setRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }

    QList<LoggedLine> lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // The lines of categories that start with the prefix (Qt's own are left out).
    QList<LoggedLine> lines(const QString& categoryPrefix) const
    {
        QList<LoggedLine> matching;
        for (const LoggedLine& line : lines())
            if (line.category.startsWith(categoryPrefix))
                matching << line;
        return matching;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* capture = instance();
        if (!capture)
            return;
        QMutexLocker lock(&capture->m_mutex);
        capture->m_lines.append({QString::fromUtf8(context.category ? context.category : ""), type, message});
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<LoggedLine> m_lines;
};
