#pragma once

namespace sorvane {

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, which
// each writer reports and cleans up after, instead of ending the process at
// once with no word and a file cut off. SIGXFSZ is caught by a handler that
// does nothing rather than ignored: an ignored signal would stay ignored in
// every program started from here, while exec resets a caught one.
void catchFileSizeSignal();

}  // namespace sorvane
