#pragma once

// A hostile BLIP peer that begins messages and never ends them: the first
// frames of requests numbered from 1, each with "more coming" set, written
// from a thread of its own onto a connected socket until all are out or the
// other side stops taking them. Written from the frame layout (12 bytes,
// big-endian magic, number, flags, size), not from our reader.

#include <QByteArray>
#include <QtEndian>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

class UnfinishedMessages
{
public:
    static constexpr quint32 Magic = 0x9B34F206;
    static constexpr quint16 MoreComing = 0x80;

    // `bodyBytes` of each frame after its header (at most 65523): an empty
    // property block, then filler.
    UnfinishedMessages(int socket, int count, int bodyBytes)
    {
        // A reader that neither reads nor closes must not hang the test.
        timeval timeout{30, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        m_thread = std::thread([this, socket, count, bodyBytes] {
            QByteArray frame(12 + bodyBytes, 'u');
            qToBigEndian<quint32>(Magic, frame.data());
            qToBigEndian<quint16>(MoreComing, frame.data() + 8);
            qToBigEndian<quint16>(quint16(frame.size()), frame.data() + 10);
            frame[12] = frame[13] = '\0';
            for (int number = 1; number <= count; ++number) {
                qToBigEndian<quint32>(quint32(number), frame.data() + 4);
                for (qsizetype sent = 0; sent < frame.size();) {
                    const ssize_t n =
                        ::send(socket, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        m_cutOff = true;
                        return;
                    }
                    sent += n;
                }
                m_written = number;
            }
        });
    }
    ~UnfinishedMessages() { wait(); }
    UnfinishedMessages(const UnfinishedMessages&) = delete;
    UnfinishedMessages& operator=(const UnfinishedMessages&) = delete;

    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Frames written whole, and whether the other side stopped taking them.
    int written() const { return m_written; }
    bool cutOff() const { return m_cutOff; }

    // A blocking socket connected to 127.0.0.1:port, or -1.
    static int connectTo(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    std::thread m_thread;
    std::atomic<int> m_written{0};
    std::atomic<bool> m_cutOff{false};
};
