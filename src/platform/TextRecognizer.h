#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

struct Pix;

namespace tesseract {
class TessBaseAPI;
}

namespace sorvane {

// On-device text recognition (tesseract, English). Loading the model takes a
// while, so one recogniser is made on first use and kept for the life of the
// process; recognitions run one at a time.
class TextRecognizer {
public:
    static TextRecognizer& shared();

    // No more pixels than a full page scanned at 300 dpi: what recognition
    // needs of any picture. Larger pictures are scaled down before it starts.
    static constexpr qint64 kMaxRecognitionPixels = qint64(2550) * 3300;

    // The recognised lines in reading order, the best candidate of each,
    // trimmed, empty lines left out. Absent when recognition could not run
    // (error then says why) or did not end within timeLimit, counted from
    // its start (timedOut is then set). A zero limit means none.
    std::optional<QStringList> recognizeLines(Pix* image, QString* error = nullptr,
                                              std::chrono::milliseconds timeLimit = {},
                                              bool* timedOut = nullptr);

    // The picture scaled down to at most maxPixels (aspect kept), or null
    // when it is small enough already.
    static Pix* scaledForRecognition(Pix* image, qint64 maxPixels = kMaxRecognitionPixels);

private:
    TextRecognizer() = default;
    bool ensureLoaded(QString* error);

    std::mutex mutex_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    bool failed_ = false;
};

}  // namespace sorvane
