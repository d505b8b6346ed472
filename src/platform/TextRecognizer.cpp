#include "platform/TextRecognizer.h"

#include <QtGlobal>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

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

std::optional<QStringList> TextRecognizer::recognizeLines(Pix* image, QString* error) {
    std::lock_guard lock(mutex_);
    if (!image) {
        if (error) *error = QStringLiteral("No image");
        return std::nullopt;
    }
    if (!ensureLoaded(error)) return std::nullopt;
    limitOpenMpThreads();

    api_->SetImage(image);
    // Pictures rarely carry a usable resolution; an ordinary screen or scan
    // resolution keeps the engine from guessing (and from complaining).
    if (pixGetXRes(image) < 70) api_->SetSourceResolution(300);
    if (api_->Recognize(nullptr) != 0) {
        api_->Clear();
        if (error) *error = QStringLiteral("Recognition failed");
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
