#pragma once

// What TextRecognizer and its helper process say to each other over one
// stream socket (the helper's standard input and output). Plain C++ only: the
// helper links nothing but the recognition libraries.
//
// 1. The helper loads the English model and writes one byte: kReady, or
//    kModelFailed before it exits.
// 2. Then, for each picture: a RequestHeader and the picture in leptonica's
//    own uncompressed serialisation; the helper answers with a
//    ResponseHeader and the recognised lines, UTF-8, each ended by '\n'.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

namespace sorvane::TextRecognitionProtocol {

constexpr char kReady = 'R';
constexpr char kModelFailed = 'F';

constexpr std::uint32_t kRequestMagic = 0x534f5251;   // "SORQ"
constexpr std::uint32_t kResponseMagic = 0x534f5241;  // "SORA"

// Far above any picture the recogniser is given (8.4 megapixels at 4 bytes
// each, scaled down before): larger requests are refused unread.
constexpr std::uint64_t kMaxPictureBytes = 64ull * 1024 * 1024;
// Far above the text of any page; larger answers are taken as broken.
constexpr std::uint64_t kMaxTextBytes = 16ull * 1024 * 1024;

struct RequestHeader {
    std::uint32_t magic = kRequestMagic;
    std::uint32_t reserved = 0;
    std::uint64_t pictureBytes = 0;
    // How long the engine may recognise (0: no limit); once it has passed,
    // the engine stops between two words and the lines so far are answered.
    std::int64_t recognitionMilliseconds = 0;
};

enum class Status : std::uint32_t { complete = 0, cutShort = 1, failed = 2 };

struct ResponseHeader {
    std::uint32_t magic = kResponseMagic;
    Status status = Status::failed;
    std::uint64_t textBytes = 0;
};

// Blocking whole transfers for the helper's side; false on end of stream or
// error. Sends never raise SIGPIPE.
inline bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

inline bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= std::size_t(sent);
    }
    return true;
}

}  // namespace sorvane::TextRecognitionProtocol
