#pragma once

#include "BLIP/Network/TCP/TCPStream.h"

class TCPWriter;

// The input side of a connection.
class TCPReader : public TCPStream
{
    Q_OBJECT
public:
    using TCPStream::TCPStream;

    std::shared_ptr<TCPWriter> writer() const;
    // Reads what is there, up to `maxLength` bytes: the count read, 0 when
    // nothing is waiting (or the peer has finished; the end event follows), or
    // a negative value after reporting an error.
    qint64 read(char* buffer, qint64 maxLength);

protected:
    bool isOutput() const override { return false; }
};
