/*
 * Holds the reply to a request, on either side of the connection. An own reply is filled in,
 * perhaps through setError(), and handed to the writer by send(). A received one takes frames
 * until it is complete, and setComplete() then runs the target given to sendWithCallback(). It can
 * also complete early, through an oversized body or a lost connection, and error() then reports
 * the local cause ahead of anything the peer sent.
 */
#include "BLIP/Network/BLIP/BLIPResponse.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPError.h"
#include "BLIP/Network/BLIP/BLIPMutableProperties.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"

// Takes over the request's number, by which the two are matched. Only an own reply inherits the
// urgent flag; a received one gets its flags from the peer.
BLIPResponse::BLIPResponse(const BLIPRequest& request, bool isMine)
    : BLIPMessage(request.connection(), isMine, kBLIP_RPY | kBLIP_MoreComing, request.number(), {})
{
    if (isMine && request.urgent())
        m_flags |= kBLIP_Urgent;
}

Error BLIPResponse::error() const
{
    // A local failure comes first, because the flags of a reply cut short say nothing about it.
    if (!m_error.isNull())
        return m_error;
    if ((m_flags & kBLIP_TypeMask) != kBLIP_ERR)
        return Error();
    QVariantMap userInfo;
    const auto all = m_properties->allProperties();
    for (auto it = all.begin(); it != all.end(); ++it)
        userInfo.insert(it.key(), it.value());
    // take() removes both entries, so userInfo holds only the remaining properties.
    QString domain = userInfo.take(QStringLiteral("Error-Domain")).toString();
    const qint64 code = userInfo.take(QStringLiteral("Error-Code")).toString().toLongLong();
    // A missing, zero or non-numeric code makes the peer's domain meaningless, so both are
    // replaced: domain "X" with code "abc" reads as BLIPErrorDomain with kBLIPError_Unspecified.
    // Domain "X" with "404" is kept, and "404" without a domain becomes 404 in BLIPErrorDomain.
    if (domain.isEmpty() || code == 0)
        domain = BLIPErrorDomain;
    return Error(domain, code == 0 ? qint64(kBLIPError_Unspecified) : code, userInfo);
}

void BLIPResponse::setError(const Error& error)
{
    requireMutable();
    auto properties = mutableProperties();
    if (!error.isNull()) {
        // Swaps only the type bits and keeps the others: 0x81 becomes 0x82.
        m_flags = (m_flags & ~kBLIP_TypeMask) | kBLIP_ERR;
        m_mutableBody = QByteArray();
        BLIPProperties::Dictionary dictionary;
        const QVariantMap& info = error.userInfo();
        // Properties are strings with non-empty keys, so other userInfo values are left out.
        for (auto it = info.begin(); it != info.end(); ++it)
            if (it.value().metaType().id() == QMetaType::QString && !it.key().isEmpty())
                dictionary.insert(it.key(), it.value().toString());
        // Inserted after userInfo, so that an entry there with the same name cannot replace the
        // real domain or code.
        dictionary.insert(QStringLiteral("Error-Domain"), error.domain());
        dictionary.insert(QStringLiteral("Error-Code"), QString::number(error.code()));
        properties->setAllProperties(dictionary);
    } else {
        m_flags = (m_flags & ~kBLIP_TypeMask) | kBLIP_RPY;
        properties->setAllProperties({});
    }
}

bool BLIPResponse::send()
{
    auto connection = this->connection();
    MYAssert(connection != nullptr, QStringLiteral("%1 has no connection to send over").arg(description()));
    MYAssert(!m_sent, QStringLiteral("%1 was already sent").arg(description()));
    auto writer = connection->blipWriter();
    if (!writer) {
        // The peer may well have gone while a handler took its time; that is
        // no programming error.
        Warn(QStringLiteral("%1's connection has no writer (already closed?)").arg(description()));
        return false;
    }
    if (m_isMutable)
        _encode();
    return writer->sendMessage(shared_from_this());
}

void BLIPResponse::setComplete(bool complete)
{
    BLIPMessage::setComplete(complete);
    if (complete && m_onComplete) {
        // The target may release the last other reference to this response, so self holds it
        // during the call.
        auto self = shared_from_this();
        MYCatchAndReport(QStringLiteral("BLIPRequest onComplete target"),
                         [&] { m_onComplete->invokeWithSender(this); });
    }
}

BLIPMessage::FrameResult BLIPResponse::_receivedFrame(quint16 frameFlags, const QByteArray& body, qint64 maxSize)
{
    const FrameResult result = BLIPMessage::_receivedFrame(frameFlags, body, maxSize);
    if (result == FrameResult::TooLarge) {
        // Set before setComplete(), since the target runs inside it and may ask for error()
        // straight away.
        m_error = BLIPMakeError(kBLIPError_BadData, QStringLiteral("Response too large"));
        setComplete(true);
    } else if (result == FrameResult::Accepted && complete()) {
        setComplete(true);
    }
    return result;
}

void BLIPResponse::_failWithError(const Error& error)
{
    // Completing a second time would run the target again, and an own reply has nobody waiting on
    // it here.
    if (m_isMine || complete())
        return;
    m_error = error;
    // No further frame will come, so the message must stop looking unfinished before the target
    // sees it.
    m_flags &= ~kBLIP_MoreComing;
    setComplete(true);
}

void BLIPResponse::_connectionClosed(const Error& error)
{
    if (!m_isMine && !complete()) {
        _failWithError(error.isNull() ? BLIPMakeError(kBLIPError_Disconnected,
                                                      QStringLiteral("Connection closed before response was received"))
                                      : error);
    }
    BLIPMessage::_connectionClosed(error);
}
