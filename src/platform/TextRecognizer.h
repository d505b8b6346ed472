#pragma once

#include "platform/ChildProcess.h"
#include "platform/TextRecognitionProtocol.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>

namespace sorvane {

// On-device text recognition (tesseract, English) of picture files. Nothing
// of a picture is decoded in this process: the helper sorvane-text-recognizer
// loads the model once, on first use, and forks a child that already holds
// it for each picture (ChildProcess::ForkServer); that child tells the kind
// from the bytes, checks them, decodes, scales and recognises, and is killed
// at the deadline (neither the decoders nor the engine's page-layout step
// look at one). Recognitions run one at a time.
class TextRecognizer {
public:
    static TextRecognizer& shared();

    static constexpr qint64 kMaxRecognitionPixels = TextRecognitionProtocol::kMaxRecognitionPixels;

    struct Recognition {
        enum class Outcome {
            complete,  // lines: every line recognised
            cutShort,  // stopped at the time limit; lines: those recognised by then
            refused,   // no picture recognition reads, or one its checks refuse; error says why
            failed,    // recognition could not run; error says why
        };
        Outcome outcome = Outcome::failed;
        // In reading order, the best candidate of each, trimmed, empty lines
        // left out.
        QStringList lines;
        QString error;
        // cutShort: the child used up its processor time (its threads can,
        // before the time limit comes), rather than reaching the time limit.
        bool atProcessorLimit = false;
        // cutShort: the time the engine was given and after which it stopped
        // itself and answered, a part of the time limit; zero when the child
        // was ended at a limit without answering.
        std::chrono::milliseconds stoppedAfter{0};
    };

    // Recognises the picture file open for reading at `pictureDescriptor`
    // (read from its start by the child). Decoding and recognition together
    // end within timeLimit, counted from the start of the request (loading
    // the model is not counted); a zero limit means none.
    Recognition recognize(int pictureDescriptor, std::chrono::milliseconds timeLimit = {});

    // Tests: the engine's time is also up once it has read `lines` text lines
    // (0: only its time counts), so that where a limit cuts a page is the
    // same on a machine of any speed or load.
    void setLinesWithinTimeForTesting(int lines);

    // Why a request's child gave no answer, in words of its own for each way
    // it ended.
    static QString whyNoAnswer(const ChildProcess::Result& result);
    // Why the helper did not come to serve, from start()'s failure.
    static QString whyNotServing(const ChildProcess::Result& result);

private:
    TextRecognizer() = default;
    bool ensureHelper(QString* error);

    std::mutex mutex_;
    std::unique_ptr<ChildProcess::ForkServer> helper_;
    bool modelFailed_ = false;
    int linesWithinTime_ = 0;
};

}  // namespace sorvane
