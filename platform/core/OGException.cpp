/*
 * Builds the exception's what() text once, at construction, so that the noexcept accessor only
 * hands out a pointer into a string the object owns.
 */
#include "platform/core/OGException.h"

OGException::OGException(QString name, QString reason, QVariantMap userInfo)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_userInfo(std::move(userInfo)),
      m_what((m_name + QStringLiteral(": ") + m_reason).toStdString())
{
}

void OGException::raiseAbstract(const char* function)
{
    throw OGException(InternalInconsistencyException,
                      QStringLiteral("Error: %1 must be overriden by subclasses.").arg(QString::fromUtf8(function)));
}
