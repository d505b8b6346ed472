#include "platform/TextRecognizer.h"

#include <QtGlobal>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

namespace {

// Tesseract parallelises with OpenMP; several threads make recognition
// several times slower here. The library reads OMP_THREAD_LIMIT when it is
// loaded (too early to set it from code), so the calling thread's team size
// is also set directly when the OpenMP runtime is present.
void limitOpenMpThreads() {
    using SetThreads = void (*)(int);
    static const auto setThreads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

}  // namespace

TextRecognizer& TextRecognizer::shared() {
    // Never destroyed: the engine must not be torn down after the libraries
    // it depends on during process exit.
    static auto* instance = new TextRecognizer();
    return *instance;
}

bool TextRecognizer::ensureLoaded(QString* error) {
    if (api_) return true;
    if (failed_) {
        if (error) *error = QStringLiteral("The English recognition model could not be loaded");
        return false;
    }
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT")) qputenv("OMP_THREAD_LIMIT", "1");
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Diagnostics go to /dev/null instead of the console.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    if (api->Init(nullptr, "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0) {
        failed_ = true;
        if (error) *error = QStringLiteral("The English recognition model could not be loaded");
        return false;
    }
    api_ = std::move(api);
    return true;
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
    if (!ensureLoaded(error)) return std::nullopt;
    limitOpenMpThreads();

    // Scaling counts against the limit too: it is part of recognising.
    const auto started = std::chrono::steady_clock::now();
    Pix* scaled = scaledForRecognition(image);
    const std::unique_ptr<Pix, void (*)(Pix*)> scaledOwner(scaled, [](Pix* pix) {
        if (pix) pixDestroy(&pix);
    });
    Pix* input = scaled ? scaled : image;
    api_->SetImage(input);
    // Pictures rarely carry a usable resolution; an ordinary screen or scan
    // resolution keeps the engine from guessing (and from complaining).
    if (pixGetXRes(input) < 70) api_->SetSourceResolution(300);

    // The engine asks its monitor between words; the deadline stops it there.
    tesseract::ETEXT_DESC monitor;
    if (timeLimit.count() > 0) {
        const auto left = timeLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started);
        monitor.set_deadline_msecs(int32_t(std::clamp<qint64>(left.count(), 1, INT32_MAX)));
    }
    const int status = api_->Recognize(&monitor);
    const bool late = timeLimit.count() > 0 && std::chrono::steady_clock::now() - started > timeLimit;
    if (status != 0 || late) {
        api_->Clear();
        if (late) {
            if (timedOut) *timedOut = true;
            if (error) *error = QStringLiteral("Recognition did not end within the time limit");
        } else if (error) {
            *error = QStringLiteral("Recognition failed");
        }
        return std::nullopt;
    }
    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(api_->GetIterator());
    if (iterator && !iterator->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            const QString line = QString::fromUtf8(text.get()).trimmed();
            if (!line.isEmpty()) lines.append(line);
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    iterator.reset();
    api_->Clear();
    return lines;
}

}  // namespace sorvane
