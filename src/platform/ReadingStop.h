#pragma once

#include <chrono>

namespace sorvane {

// The end of the readings of files when the program quits. A thread holds a
// Reading while it reads a file (extraction, text recognition, thumbnails);
// the quit calls request(), then waitForReadings(): readings not yet begun
// are not begun, readings under way end at their next page, part, chapter,
// sheet or piece, and children reading for them are ended. Whatever a
// reading uses stays whole while the quit waits, because main() has not
// returned yet. Thread-safe; never destroyed, so it outlives every reader.
namespace ReadingStop {

// Thrown by check() once a stop was requested; the reading's runner takes
// it as the end of a reading nobody waits for (the empty text, no log line).
struct Stopped {};

// Asks every reading to stop, for good.
void request();
bool requested();
// Throws Stopped once a stop was requested: called between pages, parts,
// chapters and sheets.
void check();

// Counts the calling thread as reading until destroyed, unless a stop was
// requested before (then `admitted()` is false and nothing is counted).
class Reading {
public:
    Reading();
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

// Waits until no Reading is held, at most `limit`; true when none is.
bool waitForReadings(std::chrono::milliseconds limit);

}  // namespace ReadingStop

}  // namespace sorvane
