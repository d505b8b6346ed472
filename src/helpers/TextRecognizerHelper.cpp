// The text recognition helper: started and owned by TextRecognizer, it loads
// the English model once and recognises the pictures sent over its standard
// input. Recognition runs here, away from the program, because the engine
// cannot be stopped during its page-layout step: only ending this process
// bounds it.

#include "platform/TextRecognitionProtocol.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace sorvane::TextRecognitionProtocol;

namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;

// Tesseract parallelises with OpenMP; several threads make recognition
// several times slower here. OMP_THREAD_LIMIT comes with the environment;
// the team size is also set directly when the OpenMP runtime is present.
void limitOpenMpThreads() {
    using SetThreads = void (*)(int);
    const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// The helper ends with the program that started it, even in the middle of a
// page: the program's end of the socket closes when it exits, however it
// exits.
void endWithTheProgram() {
    std::thread([] {
        pollfd peer{kIn, POLLRDHUP, 0};
        while (poll(&peer, 1, -1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }).detach();
}

bool answer(Status status, const std::string& text) {
    ResponseHeader header;
    header.status = status;
    header.textBytes = text.size();
    return writeAll(kOut, &header, sizeof header) && writeAll(kOut, text.data(), text.size());
}

// The recognised lines in reading order, each ended by one '\n'.
std::string recognisedLines(tesseract::TessBaseAPI& api) {
    std::string text;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator || iterator->Empty(tesseract::RIL_TEXTLINE)) return text;
    do {
        std::unique_ptr<char[]> line(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!line) continue;
        std::string one(line.get());
        while (!one.empty() && one.back() == '\n') one.pop_back();
        for (char& c : one) {
            if (c == '\n') c = ' ';
        }
        text += one;
        text += '\n';
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return text;
}

bool serve(tesseract::TessBaseAPI& api) {
    RequestHeader request;
    if (!readAll(kIn, &request, sizeof request)) return false;
    if (request.magic != kRequestMagic || request.pictureBytes > kMaxPictureBytes) return false;
    std::vector<l_uint8> data(request.pictureBytes);
    if (!readAll(kIn, data.data(), data.size())) return false;
    const std::unique_ptr<Pix, PixFree> picture(pixReadMemSpix(data.data(), data.size()));
    data = {};
    if (!picture) return answer(Status::failed, {});

    api.SetImage(picture.get());
    // Pictures rarely carry a usable resolution; an ordinary screen or scan
    // resolution keeps the engine from guessing (and from complaining).
    if (pixGetXRes(picture.get()) < 70) api.SetSourceResolution(300);
    // The engine asks its monitor between words; the deadline stops it there
    // and keeps the words recognised so far.
    tesseract::ETEXT_DESC monitor;
    if (request.recognitionMilliseconds > 0)
        monitor.set_deadline_msecs(int32_t(std::min<std::int64_t>(request.recognitionMilliseconds, INT32_MAX)));
    const int status = api.Recognize(&monitor);
    const bool cutShort = request.recognitionMilliseconds > 0 && monitor.deadline_exceeded();
    if (status != 0 && !cutShort) {
        api.Clear();
        return answer(Status::failed, {});
    }
    const std::string text = recognisedLines(api);
    api.Clear();
    return answer(cutShort ? Status::cutShort : Status::complete, text);
}

}  // namespace

int main() {
    endWithTheProgram();
    limitOpenMpThreads();

    tesseract::TessBaseAPI api;
    // Diagnostics go to /dev/null instead of the console.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0) {
        writeAll(kOut, &kModelFailed, 1);
        return 2;
    }
    if (!writeAll(kOut, &kReady, 1)) return 1;
    while (serve(api)) {
    }
    return 0;
}
