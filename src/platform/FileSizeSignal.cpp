/*
 * Installs an empty SIGXFSZ handler, with SA_RESTART so that restartable system calls it
 * interrupts resume instead of failing.
 */
#include "platform/FileSizeSignal.h"

#include <csignal>

namespace sorvane {

namespace {

void onFileSizeLimit(int) {}

}  // namespace

void catchFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = onFileSizeLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace sorvane
