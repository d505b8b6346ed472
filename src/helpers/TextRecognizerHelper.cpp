// The text recognition helper. Started by TextRecognizer as
// `sorvane-text-recognizer serve`, it loads the English model once and then
// serves through ChildProcess::ForkServer: each picture file is decoded and
// recognised in a child forked for it, which already holds the model, and
// which the application kills at the deadline (the engine's page-layout step
// never looks at one, nor do the decoders). Run with a request's arguments
// instead, it loads the model and answers that one request. Requests and
// answers: TextRecognitionProtocol.

#include "platform/TextRecognitionProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/ImageDecoder.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

tesseract::TessBaseAPI* api = nullptr;

// Tesseract parallelises with OpenMP; several threads make recognition
// several times slower here. OMP_THREAD_LIMIT comes with the environment;
// the team size is also set directly when the OpenMP runtime is present.
void limitOpenMpThreads() {
    using SetThreads = void (*)(int);
    const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

bool loadModel() {
    api = new tesseract::TessBaseAPI();
    // Diagnostics go to /dev/null instead of the console.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    return api->Init(nullptr, "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) == 0;
}

int answer(const char* status, const std::string& text) {
    const std::string bytes = std::string(status) + ' ' + std::to_string(text.size()) + '\n' + text;
    return ChildProcess::writeAll(STDOUT_FILENO, QByteArrayView(bytes.data(), qsizetype(bytes.size()))) ? 0 : 1;
}

// The recognised lines in reading order, each ended by one '\n'.
std::string recognisedLines() {
    std::string text;
    std::unique_ptr<tesseract::ResultIterator> iterator(api->GetIterator());
    if (!iterator || iterator->Empty(tesseract::RIL_TEXTLINE)) return text;
    do {
        std::unique_ptr<char[]> line(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!line) continue;
        std::string one(line.get());
        while (!one.empty() && one.back() == '\n') one.pop_back();
        std::replace(one.begin(), one.end(), '\n', ' ');
        text += one;
        text += '\n';
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return text;
}

using Clock = std::chrono::steady_clock;

// Tests: the text lines the engine may read before its time is taken as up
// (0: only its time counts), and those it read so far. One request per child.
qint64 linesWithinTime = 0;
qint64 linesRead = 0;

// Called by the engine before each unit it reads, just before it looks at its
// deadline; the line model reads a whole text line as one. Once the lines are
// read, the deadline is moved to now. Without a deadline there is nothing to
// move.
bool countLine(tesseract::ETEXT_DESC* monitor, int, int, int, int) {
    const bool hasDeadline = monitor->end_time.time_since_epoch() != Clock::duration::zero();
    if (hasDeadline && linesRead++ >= linesWithinTime)
        monitor->end_time = Clock::now() - std::chrono::milliseconds(1);
    return true;
}

int recognize(const QStringList& arguments) {
    const Clock::time_point started = Clock::now();
    bool ok = (arguments.size() == 2 || arguments.size() == 3) && arguments[0] == QLatin1String("recognize");
    const qint64 milliseconds = ok ? arguments[1].toLongLong(&ok) : 0;
    if (ok && arguments.size() == 3) linesWithinTime = arguments[2].toLongLong(&ok);
    if (!ok || milliseconds < 0 || linesWithinTime < 0) return TextRecognitionProtocol::kUsageExit;
    PixPtr picture;
    QString why = QStringLiteral("The picture file is unreadable or larger than %1 MB")
                      .arg(TextRecognitionProtocol::kMaxPictureBytes / (1024 * 1024));
    // The picture file, or its bytes in memory.
    if (std::optional<QByteArray> data =
            ChildProcess::readFromStart(STDIN_FILENO, qint64(TextRecognitionProtocol::kMaxPictureBytes))) {
        picture = ImageDecoder::decodeChecked(*data, &why);
        *data = QByteArray();  // its memory is the engine's now
    }
    if (!picture) return answer(TextRecognitionProtocol::kRefused, why.toStdString());
    if (PixPtr scaled = ImageDecoder::scaledDown(picture.get(), TextRecognitionProtocol::kMaxRecognitionPixels))
        picture = std::move(scaled);

    // Decoding and scaling came out of the engine's time.
    const qint64 left =
        milliseconds - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (milliseconds > 0 && left <= 0) return answer(TextRecognitionProtocol::kCutShort, {});
    api->SetImage(picture.get());
    // Pictures rarely carry a usable resolution; an ordinary screen or scan
    // resolution keeps the engine from guessing (and from complaining).
    if (pixGetXRes(picture.get()) < 70) api->SetSourceResolution(300);
    // The engine asks its monitor between words; the limit stops it there
    // and keeps the words recognised so far.
    tesseract::ETEXT_DESC monitor;
    if (milliseconds > 0) monitor.set_deadline_msecs(int32_t(std::min<qint64>(left, INT32_MAX)));
    if (linesWithinTime > 0) monitor.progress_callback2 = countLine;
    const int status = api->Recognize(&monitor);
    const bool cutShort = milliseconds > 0 && monitor.deadline_exceeded();
    if (status != 0 && !cutShort) return answer(TextRecognitionProtocol::kFailed, {});
    return answer(cutShort ? TextRecognitionProtocol::kCutShort : TextRecognitionProtocol::kComplete,
                  recognisedLines());
}

}  // namespace

int main(int argc, char** argv) {
    limitOpenMpThreads();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!loadModel()) return TextRecognitionProtocol::kModelFailedExit;
    if (arguments == QStringList{QStringLiteral("serve")})
        return ChildProcess::ForkServer::serve(STDIN_FILENO, recognize);
    return ChildProcess::ForkServer::answerOne(arguments, recognize);
}
