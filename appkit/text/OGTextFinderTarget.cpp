/*
 * Keeps two tables from widgets to find targets and from windows to target providers, and supplies
 * the default answers of a find target. Attaching goes through one shared template, which drops an
 * entry when its widget is destroyed. Looking up a widget's target tries the attached one first,
 * then falls back to a text view adapter for a QTextEdit. The defaults find and replace nothing,
 * so a target overrides what it supports.
 */
#include "appkit/text/OGTextFinderTarget.h"

#include "appkit/text/OGTextViewFinderTarget.h"

#include <QHash>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace {

// Values are borrowed, not owned. Whoever deletes one before its widget must first call set with
// null, or get keeps returning the old pointer.
template <typename T> class WidgetAttachments
{
public:
    void set(QWidget* widget, T* value)
    {
        if (!widget)
            return;
        // Dropping the old entry with its connection keeps repeated calls from piling up handlers;
        // a null value stops after this and so just detaches.
        if (auto found = m_values.find(widget); found != m_values.end()) {
            QObject::disconnect(found->connection);
            m_values.erase(found);
        }
        if (!value)
            return;
        // Without this, a new widget allocated at the same address would inherit the dead one's
        // value.
        const QMetaObject::Connection connection =
            QObject::connect(widget, &QObject::destroyed, [this, widget] { m_values.remove(widget); });
        m_values.insert(widget, {value, connection});
    }
    T* get(const QWidget* widget) const
    {
        const auto found = m_values.constFind(widget);
        return found == m_values.constEnd() ? nullptr : found->value;
    }

private:
    struct Entry
    {
        T* value;
        QMetaObject::Connection connection;
    };
    QHash<const QWidget*, Entry> m_values;
};

WidgetAttachments<OGTextFinderTarget>& attachedTargets()
{
    static WidgetAttachments<OGTextFinderTarget> targets;
    return targets;
}

WidgetAttachments<OGTextFinderTargetProvider>& attachedProviders()
{
    static WidgetAttachments<OGTextFinderTargetProvider> providers;
    return providers;
}

} // namespace

OGTextFinderTarget::~OGTextFinderTarget() = default;

bool OGTextFinderTarget::findString(const QString&, int, bool, bool, bool)
{
    return false;
}

void OGTextFinderTarget::findString(const QString& string, int matchType, bool caseInsensitive, bool backwards,
                                    bool wrap, const FindCompletion& completion)
{
    // Runs the immediate search, so the completion is called before this returns.
    const bool found = findString(string, matchType, caseInsensitive, backwards, wrap);
    if (completion)
        completion(found);
}

int OGTextFinderTarget::allowedMatchTypesMask() const
{
    return 1;
}

bool OGTextFinderTarget::allowsReplace() const
{
    return true;
}

bool OGTextFinderTarget::replaceSelectionWithString(const QString&)
{
    return false;
}

bool OGTextFinderTarget::replaceEveryOccurrenceOfString(const QString&, int, bool, const QString&, bool)
{
    return false;
}

QString OGTextFinderTarget::selectedString() const
{
    return {};
}

QString OGTextFinderTarget::string() const
{
    return {};
}

TextRange OGTextFinderTarget::selectedRange() const
{
    return {};
}

bool OGTextFinderTarget::usesFindPanel() const
{
    return true;
}

OGTextFinderTargetProvider::~OGTextFinderTargetProvider() = default;

void setTextFinderTarget(QWidget* widget, OGTextFinderTarget* target)
{
    attachedTargets().set(widget, target);
}

void setTextFinderTargetProvider(QWidget* window, OGTextFinderTargetProvider* provider)
{
    attachedProviders().set(window, provider);
}

OGTextFinderTargetProvider* textFinderTargetProvider(const QWidget* window)
{
    return attachedProviders().get(window);
}

OGTextFinderTarget* textFinderTargetForWidget(QWidget* widget)
{
    if (!widget)
        return nullptr;
    // An explicit attachment wins, even on a QTextEdit. Parent widgets are not searched here.
    if (OGTextFinderTarget* target = attachedTargets().get(widget))
        return target;
    if (auto* textEdit = qobject_cast<QTextEdit*>(widget))
        return OGTextViewFinderTarget::forTextView(textEdit);
    return nullptr;
}
