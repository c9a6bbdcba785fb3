#pragma once

#include <QtGlobal>

// The wire constants of BLIP frames.
//
// Frame header, 12 bytes, big-endian: magic (uint32), message number
// (uint32), flags (uint16), frame size including the header (uint16).
constexpr quint32 kBLIPFrameHeaderMagicNumber = 0x9B34F206;
constexpr qsizetype kBLIPFrameHeaderSize = 12;

enum BLIPMessageFlags : quint16 {
    kBLIP_MSG = 0x00, // request
    kBLIP_RPY = 0x01, // reply
    kBLIP_ERR = 0x02, // error reply
    kBLIP_TypeMask = 0x0F,
    kBLIP_Compressed = 0x10, // the body part is gzip data
    kBLIP_Urgent = 0x20,     // the writer favours this message's frames
    kBLIP_NoReply = 0x40,    // no reply is wanted
    kBLIP_MoreComing = 0x80, // further frames of this message follow
    kBLIP_Meta = 0x100,      // protocol-level request ("Bye")
};

// Frame size limits of the writer, header included.
constexpr qsizetype kBLIPDefaultFrameSize = 0x4000;
constexpr qsizetype kBLIPUrgentWaitingFrameSize = 4096;

// A peer on the network must not be able to make us hold unbounded memory:
// an incoming message (as encoded on the wire) and an inflated body may each
// be at most this large by default; a larger one is refused with BLIP error 2
// and the connection goes on.
constexpr qint64 kBLIPMaxIncomingMessageSize = 64 * 1024 * 1024;

// Nor by leaving messages unfinished: a peer may have at most this many of
// its requests begun and not ended on a connection, and all unfinished
// incoming messages together may hold no more than one message may. A peer
// that goes past either is cut off.
constexpr int kBLIPMaxUnfinishedIncomingRequests = 16;
