#include "platform/TextRecognizer.h"

#include "platform/ResourceLocator.h"
#include "helpers/TextRecognitionProtocol.h"

#include <leptonica/allheaders.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace sorvane {

namespace {

namespace Protocol = TextRecognitionProtocol;
using Clock = std::chrono::steady_clock;

const QString kHelperName = QStringLiteral("sorvane-text-recognizer");

// Loading the model is no recognition and is not timed with it; this only
// keeps a helper that never comes up from holding the reader for good.
constexpr std::chrono::seconds kLoadLimit{60};
// "No limit" for a child: a day.
constexpr std::chrono::hours kNoLimit{24};
// The child's address space: the helper with its model takes about 100 MB,
// the hardest page tried (8.4 megapixels of noise) some 260 MB more.
constexpr qint64 kChildMemory = qint64(2) << 30;

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
struct BytesFree {
    void operator()(l_uint8* bytes) const { lept_free(bytes); }
};

// The lines of a well-formed answer, with whether the engine was cut short;
// absent for anything else.
std::optional<QStringList> answeredLines(const QByteArray& output, bool* cutShort, bool* failed) {
    const qsizetype end = output.indexOf('\n');
    const qsizetype space = end > 0 ? output.lastIndexOf(' ', end) : -1;
    if (space <= 0) return std::nullopt;
    const QByteArray status = output.left(space);
    bool ok = false;
    const qint64 size = output.mid(space + 1, end - space - 1).toLongLong(&ok);
    if (!ok || size != output.size() - end - 1) return std::nullopt;
    *failed = status == Protocol::kFailed;
    *cutShort = status == Protocol::kCutShort;
    if (!*failed && !*cutShort && status != Protocol::kComplete) return std::nullopt;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output.mid(end + 1)).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines;
}

}  // namespace

TextRecognizer& TextRecognizer::shared() {
    // Never destroyed: the helper ends with the process.
    static auto* instance = new TextRecognizer();
    return *instance;
}

bool TextRecognizer::ensureHelper(QString* error) {
    const QString failedModel = QStringLiteral("The English recognition model could not be loaded");
    if (modelFailed_) {
        if (error) *error = failedModel;
        return false;
    }
    if (!helper_) {
        const std::optional<QString> program = ResourceLocator::helperProgram(kHelperName);
        if (!program) {
            if (error) *error = QStringLiteral("The text recognition helper %1 is missing").arg(kHelperName);
            return false;
        }
        // OpenMP reads its thread limit when the library is loaded, before
        // the helper's own code runs; several threads make recognition
        // slower here.
        helper_ = std::make_unique<ChildProcess::ForkServer>(*program, QStringList{QStringLiteral("serve")},
                                                             QStringList{QStringLiteral("OMP_THREAD_LIMIT=1")});
    }
    ChildProcess::Result failure;
    if (helper_->start(kLoadLimit, &failure)) return true;
    if (failure.status == ChildProcess::Status::exited && failure.exitCode == Protocol::kModelFailedExit) {
        modelFailed_ = true;
        if (error) *error = failedModel;
    } else if (error) {
        *error = QStringLiteral("The text recognition helper could not be started");
    }
    return false;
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
    const Clock::time_point deadline = Clock::now() + (timeLimit.count() > 0 ? timeLimit : kNoLimit);
    const std::unique_ptr<Pix, PixFree> scaled(scaledForRecognition(image));
    l_uint8* rawBytes = nullptr;
    size_t size = 0;
    const bool serialised = pixWriteMemSpix(&rawBytes, &size, scaled ? scaled.get() : image) == 0;
    const std::unique_ptr<l_uint8, BytesFree> bytes(rawBytes);
    const int input = serialised && size <= Protocol::kMaxPictureBytes
                          ? ChildProcess::memoryFile(QByteArrayView(bytes.get(), qsizetype(size)))
                          : -1;
    if (input < 0) {
        if (error) *error = QStringLiteral("Recognition failed");
        return std::nullopt;
    }

    // The engine stops itself a little before the deadline, between two
    // words, and still answers with the lines so far; killing the child at
    // the deadline bounds what never looks at it (the page layout). Ending
    // the page and answering takes up to half a second on a busy machine:
    // a fifth of the limit is kept for it, at most a second.
    qint64 engineMilliseconds = 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (timeLimit.count() > 0) {
        const auto reserve = std::clamp<std::chrono::milliseconds>(timeLimit / 5, std::chrono::milliseconds(20),
                                                                   std::chrono::milliseconds(1000));
        engineMilliseconds = std::max<qint64>(1, (left - reserve).count());
    }
    const ChildProcess::Limits limits{std::max(left, std::chrono::milliseconds(1)), kChildMemory,
                                      Protocol::kMaxTextBytes + 64};
    const ChildProcess::Result result =
        helper_->run({QStringLiteral("recognize"), QString::number(engineMilliseconds)}, input, limits);
    ::close(input);

    // An answer written in full counts even when the child was still ending
    // (its memory given back) at the deadline and was killed then.
    bool cutShort = false;
    bool failed = false;
    const bool answered =
        result.status == ChildProcess::Status::exited || result.status == ChildProcess::Status::timedOut;
    const std::optional<QStringList> lines =
        answered ? answeredLines(result.output, &cutShort, &failed) : std::nullopt;
    if (!lines && result.status == ChildProcess::Status::timedOut) {
        // Still in the page layout, or past it with no time left to answer:
        // nothing was recognised that could be kept.
        if (timedOut) *timedOut = true;
        return QStringList();
    }
    if (!lines) {
        if (error) *error = QStringLiteral("The text recognition helper stopped unexpectedly");
        return std::nullopt;
    }
    if (failed) {
        if (error) *error = QStringLiteral("Recognition failed");
        return std::nullopt;
    }
    if (timedOut) *timedOut = cutShort;
    return lines;
}

}  // namespace sorvane
