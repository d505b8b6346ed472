#include "platform/TextRecognizer.h"

#include "platform/ResourceLocator.h"

#include <algorithm>

namespace sorvane {

namespace {

namespace Protocol = TextRecognitionProtocol;

const QString kHelperName = QStringLiteral("sorvane-text-recognizer");

// Loading the model is no recognition and is not timed with it; this only
// keeps a helper that never comes up from holding the reader for good.
constexpr std::chrono::seconds kLoadLimit{60};
// "No limit" for a child: a day.
constexpr std::chrono::hours kNoLimit{24};
// The child's address space: the helper with its model takes about 100 MB;
// the file read (at most 256 MB), the decoded picture (at most 64 megapixels
// of 4 bytes) and its scaled copy up to some 600 MB more; the hardest page
// tried (8.4 megapixels of noise) some 260 MB for recognition.
constexpr qint64 kChildMemory = qint64(2) << 30;

using Recognition = TextRecognizer::Recognition;

// A well-formed answer read back; absent for anything else.
std::optional<Recognition> answered(const QByteArray& output) {
    const qsizetype end = output.indexOf('\n');
    const qsizetype space = end > 0 ? output.lastIndexOf(' ', end) : -1;
    if (space <= 0) return std::nullopt;
    const QByteArray status = output.left(space);
    bool ok = false;
    const qint64 size = output.mid(space + 1, end - space - 1).toLongLong(&ok);
    if (!ok || size != output.size() - end - 1) return std::nullopt;
    Recognition recognition;
    const QString text = QString::fromUtf8(output.mid(end + 1));
    if (status == Protocol::kRefused) {
        recognition.outcome = Recognition::Outcome::refused;
        recognition.error = text;
        return recognition;
    }
    if (status == Protocol::kFailed) {
        recognition.error = QStringLiteral("Recognition failed");
        return recognition;
    }
    if (status == Protocol::kCutShort) recognition.outcome = Recognition::Outcome::cutShort;
    else if (status == Protocol::kComplete) recognition.outcome = Recognition::Outcome::complete;
    else return std::nullopt;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) recognition.lines.append(trimmed);
    }
    return recognition;
}

Recognition failure(const QString& error) {
    Recognition recognition;
    recognition.error = error;
    return recognition;
}

}  // namespace

QString TextRecognizer::whyNoAnswer(const ChildProcess::Result& result) {
    switch (result.status) {
    case ChildProcess::Status::exited:
        return QStringLiteral("The text recognition helper ended with code %1 and no readable answer")
            .arg(result.exitCode);
    case ChildProcess::Status::crashed:
        if (result.signal != 0)
            return QStringLiteral("The text recognition helper stopped unexpectedly (signal %1)")
                .arg(result.signal);
        return result.error.isEmpty()
                   ? QStringLiteral("The text recognition helper stopped unexpectedly")
                   : QStringLiteral("The text recognition helper stopped unexpectedly: ") + result.error;
    case ChildProcess::Status::memoryLimit:
        return QStringLiteral("Text recognition needed more memory than its helper may use");
    case ChildProcess::Status::tooMuchOutput:
        return QStringLiteral("The text recognition helper answered with more text than any picture holds");
    case ChildProcess::Status::stopped: return QStringLiteral("Text recognition was stopped");
    case ChildProcess::Status::notStarted:
        // The child layer's words already say what was not started and why.
        return result.error.isEmpty() ? QStringLiteral("The text recognition helper could not be started")
                                      : result.error;
    case ChildProcess::Status::timedOut: break;
    }
    return QStringLiteral("Text recognition ran out of time");
}

QString TextRecognizer::whyNotServing(const ChildProcess::Result& result) {
    switch (result.status) {
    case ChildProcess::Status::timedOut:
        return QStringLiteral("The text recognition helper did not come up within %1 seconds")
            .arg(kLoadLimit.count());
    case ChildProcess::Status::exited:
        return QStringLiteral("The text recognition helper ended with code %1 before it served")
            .arg(result.exitCode);
    case ChildProcess::Status::crashed:
        return QStringLiteral("The text recognition helper stopped unexpectedly (signal %1) before it served")
            .arg(result.signal);
    default: break;
    }
    return result.error.isEmpty() ? QStringLiteral("The text recognition helper could not be started")
                                  : result.error;
}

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
        *error = whyNotServing(failure);
    }
    return false;
}

void TextRecognizer::setLinesWithinTimeForTesting(int lines) {
    std::lock_guard lock(mutex_);
    linesWithinTime_ = std::max(0, lines);
}

Recognition TextRecognizer::recognize(int pictureDescriptor, std::chrono::milliseconds timeLimit) {
    std::lock_guard lock(mutex_);
    if (pictureDescriptor < 0) return failure(QStringLiteral("No image"));
    QString error;
    if (!ensureHelper(&error)) return failure(error);

    // The engine stops itself a little before the deadline, between two
    // words, and still answers with the lines so far; killing the child at
    // the deadline bounds what never looks at it (the decoders, the page
    // layout). Reading the lines out of the engine after it stops takes up
    // to a quarter of the time it ran, more on a busy machine: a third of the
    // limit is kept for it, or a large page cut short would be killed while
    // answering and lose all its text. The child counts the engine's time
    // from its own start, so decoding comes out of it.
    const std::chrono::milliseconds limit = timeLimit.count() > 0 ? timeLimit : kNoLimit;
    qint64 engineMilliseconds = 0;
    if (timeLimit.count() > 0) {
        const auto reserve = std::max<std::chrono::milliseconds>(timeLimit / 3, std::chrono::milliseconds(20));
        engineMilliseconds = std::max<qint64>(1, (timeLimit - reserve).count());
    }
    const ChildProcess::Limits limits{limit, kChildMemory, Protocol::kMaxTextBytes + 64};
    QStringList request = {QStringLiteral("recognize"), QString::number(engineMilliseconds)};
    if (linesWithinTime_ > 0) request << QString::number(linesWithinTime_);
    const ChildProcess::Result result = helper_->run(request, pictureDescriptor, limits);

    // An answer written in full counts even when the child was still ending
    // (its memory given back) at the deadline and was killed then.
    const bool ended =
        result.status == ChildProcess::Status::exited || result.status == ChildProcess::Status::timedOut;
    if (std::optional<Recognition> recognition = ended ? answered(result.output) : std::nullopt) {
        if (recognition->outcome == Recognition::Outcome::cutShort)
            recognition->stoppedAfter = std::chrono::milliseconds(engineMilliseconds);
        return *recognition;
    }
    if (result.status == ChildProcess::Status::timedOut) {
        // Still decoding or in the page layout, or past it with no time left
        // to answer: nothing was recognised that could be kept.
        Recognition recognition;
        recognition.outcome = Recognition::Outcome::cutShort;
        recognition.atProcessorLimit = result.atProcessorLimit;
        return recognition;
    }
    return failure(whyNoAnswer(result));
}

}  // namespace sorvane
