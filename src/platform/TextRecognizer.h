#pragma once

#include "platform/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

struct Pix;

namespace sorvane {

// On-device text recognition (tesseract, English). Recognition runs in a
// child process: the engine's page-layout step never looks at a deadline, so
// killing the process is the only bound. The helper sorvane-text-recognizer
// loads the model once, on first use, and forks a child that already holds
// it for each picture (ChildProcess::ForkServer). Recognitions run one at a
// time.
class TextRecognizer {
public:
    static TextRecognizer& shared();

    // No more pixels than a full page scanned at 300 dpi: what recognition
    // needs of any picture. Larger pictures are scaled down before it starts.
    static constexpr qint64 kMaxRecognitionPixels = qint64(2550) * 3300;

    // The recognised lines in reading order, the best candidate of each,
    // trimmed, empty lines left out. Absent when recognition could not run
    // (error then says why). When it does not end within timeLimit, counted
    // from its start (loading the model is not counted), it is stopped there
    // and gives the lines recognised by then, with timedOut set. A zero limit
    // means none.
    std::optional<QStringList> recognizeLines(Pix* image, QString* error = nullptr,
                                              std::chrono::milliseconds timeLimit = {},
                                              bool* timedOut = nullptr);

    // The picture scaled down to at most maxPixels (aspect kept), or null
    // when it is small enough already.
    static Pix* scaledForRecognition(Pix* image, qint64 maxPixels = kMaxRecognitionPixels);

private:
    TextRecognizer() = default;
    bool ensureHelper(QString* error);

    std::mutex mutex_;
    std::unique_ptr<ChildProcess::ForkServer> helper_;
    bool modelFailed_ = false;
};

}  // namespace sorvane
