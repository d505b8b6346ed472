#include "platform/TextRecognizer.h"

#include "platform/ResourceLocator.h"
#include "platform/TextRecognitionProtocol.h"

#include <QFile>

#include <leptonica/allheaders.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace sorvane {

namespace {

namespace Protocol = TextRecognitionProtocol;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

const QString kHelperName = QStringLiteral("sorvane-text-recognizer");

// Loading the model is no recognition and is not timed with it; this only
// keeps a helper that never comes up from holding the reader for good.
constexpr std::chrono::seconds kLoadLimit{60};

enum class Transfer { done, late, broken };

// Waits until fd is ready for events; late once the deadline has passed.
Transfer waitReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Transfer::late;
            timeout = int(std::min<qint64>(left, INT_MAX));
        }
        pollfd ready{fd, events, 0};
        const int result = poll(&ready, 1, timeout);
        if (result < 0 && errno != EINTR) return Transfer::broken;
        // Readiness, a hang-up or an error: the transfer itself tells which.
        if (result > 0) return Transfer::done;
    }
}

Transfer sendAll(int fd, const void* data, std::size_t size, const Deadline& deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (const Transfer ready = waitReady(fd, POLLOUT, deadline); ready != Transfer::done) return ready;
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return Transfer::broken;
        bytes += sent;
        size -= std::size_t(sent);
    }
    return Transfer::done;
}

Transfer receiveAll(int fd, void* data, std::size_t size, const Deadline& deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (const Transfer ready = waitReady(fd, POLLIN, deadline); ready != Transfer::done) return ready;
        const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Transfer::broken;
        bytes += got;
        size -= std::size_t(got);
    }
    return Transfer::done;
}

// Whether the helper's end of the socket has closed (it exited, or was ended
// from outside) since the last picture.
bool peerGone(int fd) {
    pollfd peer{fd, POLLRDHUP, 0};
    return poll(&peer, 1, 0) > 0;
}

}  // namespace

TextRecognizer& TextRecognizer::shared() {
    // Never destroyed: the helper ends with the process.
    static auto* instance = new TextRecognizer();
    return *instance;
}

bool TextRecognizer::ensureHelper(QString* error) {
    if (helper_ > 0 && !peerGone(socket_)) return true;
    endHelper();
    const QString failedModel = QStringLiteral("The English recognition model could not be loaded");
    if (modelFailed_) {
        if (error) *error = failedModel;
        return false;
    }
    const std::optional<QString> program = ResourceLocator::helperProgram(kHelperName);
    if (!program) {
        if (error) *error = QStringLiteral("The text recognition helper %1 is missing").arg(kHelperName);
        return false;
    }
    const QString notStarted = QStringLiteral("The text recognition helper could not be started");
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        if (error) *error = notStarted;
        return false;
    }
    // The helper's end becomes its standard input and output; its
    // diagnostics go nowhere, as nothing is printed to the console.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    const QByteArray path = QFile::encodeName(*program);
    char* const arguments[] = {const_cast<char*>(path.constData()), nullptr};
    // OpenMP reads its thread limit when the library is loaded, before the
    // helper's own code runs; several threads make recognition slower here.
    std::vector<char*> environment;
    bool limited = false;
    for (char** entry = environ; *entry; ++entry) {
        environment.push_back(*entry);
        limited = limited || std::strncmp(*entry, "OMP_THREAD_LIMIT=", 17) == 0;
    }
    char ompLimit[] = "OMP_THREAD_LIMIT=1";
    if (!limited) environment.push_back(ompLimit);
    environment.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (spawned != 0) {
        close(sockets[0]);
        if (error) *error = notStarted;
        return false;
    }
    helper_ = pid;
    socket_ = sockets[0];

    char ready = 0;
    const Transfer loaded = receiveAll(socket_, &ready, 1, Clock::now() + kLoadLimit);
    if (loaded == Transfer::done && ready == Protocol::kReady) return true;
    endHelper();
    if (loaded == Transfer::done && ready == Protocol::kModelFailed) {
        modelFailed_ = true;
        if (error) *error = failedModel;
    } else if (error) {
        *error = notStarted;
    }
    return false;
}

void TextRecognizer::endHelper() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (helper_ > 0) {
        kill(helper_, SIGKILL);
        while (waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    helper_ = -1;
}

Pix* TextRecognizer::scaledForRecognition(Pix* image, qint64 maxPixels) {
    if (!image) return nullptr;
    const qint64 pixels = qint64(pixGetWidth(image)) * pixGetHeight(image);
    if (pixels <= maxPixels || maxPixels <= 0) return nullptr;
    const float factor = float(std::sqrt(double(maxPixels) / double(pixels)));
    // Two-level pictures are made grey first: scaling them as they are drops
    // thin strokes instead of averaging them.
    Pix* grey = pixGetDepth(image) == 1 ? pixConvertTo8(image, 0) : nullptr;
    Pix* scaled = pixScale(grey ? grey : image, factor, factor);
    if (grey) pixDestroy(&grey);
    if (scaled) {
        // The resolution shrinks with the picture.
        pixSetResolution(scaled, l_int32(pixGetXRes(image) * factor), l_int32(pixGetYRes(image) * factor));
    }
    return scaled;
}

std::optional<QStringList> TextRecognizer::recognizeLines(Pix* image, QString* error,
                                                          std::chrono::milliseconds timeLimit, bool* timedOut) {
    if (timedOut) *timedOut = false;
    std::lock_guard lock(mutex_);
    if (!image) {
        if (error) *error = QStringLiteral("No image");
        return std::nullopt;
    }
    if (!ensureHelper(error)) return std::nullopt;

    // Scaling counts against the limit too: it is part of recognising.
    const auto started = Clock::now();
    const Deadline deadline = timeLimit.count() > 0 ? Deadline(started + timeLimit) : std::nullopt;
    Pix* scaled = scaledForRecognition(image);
    const std::unique_ptr<Pix, void (*)(Pix*)> scaledOwner(scaled, [](Pix* pix) {
        if (pix) pixDestroy(&pix);
    });
    l_uint8* bytes = nullptr;
    size_t size = 0;
    if (pixWriteMemSpix(&bytes, &size, scaled ? scaled : image) != 0 || size > Protocol::kMaxPictureBytes) {
        lept_free(bytes);
        if (error) *error = QStringLiteral("Recognition failed");
        return std::nullopt;
    }
    const std::unique_ptr<l_uint8, void (*)(l_uint8*)> bytesOwner(bytes,
                                                                  [](l_uint8* data) { lept_free(data); });

    Protocol::RequestHeader request;
    request.pictureBytes = size;
    if (deadline) {
        // The engine stops itself a little before the deadline, between two
        // words, and still answers with the lines so far; ending the helper
        // at the deadline bounds what never looks at it (the page layout).
        const auto reserve = std::clamp<std::chrono::milliseconds>(
            timeLimit / 10, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        request.recognitionMilliseconds = std::max<qint64>(1, (left - reserve).count());
    }
    Transfer transfer = sendAll(socket_, &request, sizeof request, deadline);
    if (transfer == Transfer::done) transfer = sendAll(socket_, bytes, size, deadline);
    Protocol::ResponseHeader response;
    if (transfer == Transfer::done) transfer = receiveAll(socket_, &response, sizeof response, deadline);
    const bool wellFormed = response.magic == Protocol::kResponseMagic &&
                            response.textBytes <= Protocol::kMaxTextBytes &&
                            response.status <= Protocol::Status::failed;
    if (transfer == Transfer::done && !wellFormed) transfer = Transfer::broken;
    std::string text;
    if (transfer == Transfer::done) {
        text.resize(response.textBytes);
        transfer = receiveAll(socket_, text.data(), text.size(), deadline);
    }
    if (transfer == Transfer::late) {
        // Still in the page layout, or past it with no time left to answer:
        // nothing was recognised that could be kept.
        endHelper();
        if (timedOut) *timedOut = true;
        return QStringList();
    }
    if (transfer == Transfer::broken) {
        endHelper();
        if (error) *error = QStringLiteral("The text recognition helper stopped unexpectedly");
        return std::nullopt;
    }
    if (response.status == Protocol::Status::failed) {
        if (error) *error = QStringLiteral("Recognition failed");
        return std::nullopt;
    }
    if (timedOut) *timedOut = response.status == Protocol::Status::cutShort;
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(text.data(), qsizetype(text.size())).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines;
}

}  // namespace sorvane
