#pragma once

#include "BLIP/Network/TCP/TCPStream.h"

#include <QByteArray>
#include <deque>
#include <mutex>

class TCPReader;

// The output side of a connection, with a queue of data blocks written in
// order, each possibly over several events when the socket takes it in parts.
class TCPWriter : public TCPStream
{
    Q_OBJECT
public:
    using TCPStream::TCPStream;

    std::shared_ptr<TCPReader> reader() const;
    void writeData(const QByteArray& data);
    // Queues `length` bytes of `data` from `offset`, sharing (not copying) it.
    void writeData(const QByteArray& data, qsizetype offset, qsizetype length);
    bool isBusy() const override;

protected:
    bool isOutput() const override { return true; }
    void _opened() override;
    void _canWrite() override;
    // Called, under the writer's lock, each time the queue has drained: a
    // subclass produces its next data here.
    virtual void queueIsEmpty() {}
    // Starts writing now when the socket has room, else at the next
    // space-available event.
    void kick();

    mutable std::recursive_mutex m_lock;

private:
    struct Block
    {
        QByteArray data;
        qsizetype offset = 0;
        qsizetype length = 0;
    };
    std::deque<Block> m_queue;
    Block m_currentData;
    qint64 m_currentDataPos = 0;
    bool m_hasCurrent = false;
    bool m_spaceAvailable = false;
    bool m_inCanWrite = false;
};
