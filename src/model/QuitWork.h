#pragma once

#include <chrono>

namespace sorvane {

// What the program does between the end of its event loop and its exit.
namespace QuitWork {

// Asks every reading of files to stop (ReadingStop) and waits for the
// readings, then for the category stores' queued loads and saves, all within
// `limit`. A save of the categories file still waiting on its lock is not cut
// short: it is given its own lock bound on top, to be written or refused as
// busy. True when nothing is left running; false when a worker still runs,
// and the process must then end through endWithoutStaticDestructors, so that
// no thread runs into what exit() destroys.
bool finish(std::chrono::milliseconds limit);

// Ends the process with `status`, once standard output and error are written
// out, without running static destructors or exit handlers. Every log line
// is in the journal (or the test sink's file) already when it is written.
[[noreturn]] void endWithoutStaticDestructors(int status);

}  // namespace QuitWork

}  // namespace sorvane
