// sorvane-test-decoder: a stand-in for a taken-over picture decoder that
// answers beyond what it was asked, speaking the decoder's protocol under
// the same fork server and system-call filter as the real one.
//   serve giant     every request: two 8191 x 8191 pages, then zeros without end
//   serve endless   every request: pages as large as asked, without end
//   serve crash     every request: the child crashes (SIGSEGV) on its input
//   serve late      the helper takes every request and never says it
//                   started a child
#include "helpers/DecoderProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/ChildSetup.h"

#include <QStringList>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

using namespace sorvane;

bool put(QByteArrayView bytes) { return ChildProcess::writeAll(STDOUT_FILENO, bytes); }

int giant(const QStringList& request) {
    if (request.value(0) == QLatin1String("pdf") && !put(DecoderProtocol::header(DecoderProtocol::kPages, 2)))
        return 1;
    if (!put(DecoderProtocol::header(DecoderProtocol::kImage, 8191, 8191, 0))) return 1;
    const QByteArray zeros(1 << 20, '\0');
    while (put(zeros)) {
    }
    return 1;
}

int endless(const QStringList& request) {
    const quint32 width = request.value(1).toUInt();
    const quint32 height = request.value(2).toUInt();
    if (!put(DecoderProtocol::header(DecoderProtocol::kPages, 100000))) return 1;
    const QByteArray page(qsizetype(width) * height * 4, '\xff');
    for (quint32 index = 0; index < 100000; ++index) {
        if (!put(DecoderProtocol::header(DecoderProtocol::kImage, width, height, index)) || !put(page))
            return 1;
    }
    return 0;
}

// A helper that says it serves, then reads each request and answers none.
int neverAnswers() {
    using namespace ChildProcess::Setup;
    if (!sendMessage(STDIN_FILENO, kReady)) return 1;
    QByteArray request;
    std::vector<ChildProcess::UniqueFd> fds;
    while (receiveMessage(STDIN_FILENO, &request, &fds) > 0) fds.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.size() != 2 || arguments[0] != QLatin1String("serve")) return 2;
    const QString behaviour = arguments[1];
    if (behaviour == QLatin1String("late")) return neverAnswers();
    return ChildProcess::ForkServer::serve(STDIN_FILENO, [&](const QStringList& request) {
        if (behaviour == QLatin1String("crash")) ::raise(SIGSEGV);
        return behaviour == QLatin1String("giant") ? giant(request) : endless(request);
    });
}
