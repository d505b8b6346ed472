#pragma once

#include <QString>
#include <QStringList>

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

    // The recognised lines in reading order, the best candidate of each,
    // trimmed, empty lines left out. Absent when recognition could not run
    // (error then says why).
    std::optional<QStringList> recognizeLines(Pix* image, QString* error = nullptr);

private:
    TextRecognizer() = default;
    bool ensureLoaded(QString* error);

    std::mutex mutex_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    bool failed_ = false;
};

}  // namespace sorvane
