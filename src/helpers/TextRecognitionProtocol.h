#pragma once

// What TextRecognizer and its helper (sorvane-text-recognizer) agree on
// beyond ChildProcess::ForkServer: a request is `recognize MILLISECONDS` with
// the picture, in leptonica's own uncompressed serialisation, as the child's
// standard input; the answer is a status word, the byte count of the text and
// a newline, then the recognised lines, UTF-8, each ended by '\n'.

#include <cstdint>

namespace sorvane::TextRecognitionProtocol {

constexpr char kComplete[] = "complete";
// The engine stopped at the limit between two words; the lines so far follow.
constexpr char kCutShort[] = "cut short";
constexpr char kFailed[] = "failed";

// The helper's exit code when the English model could not be loaded.
constexpr int kModelFailedExit = 3;
constexpr int kUsageExit = 2;

// Far above any picture the recogniser is given (8.4 megapixels at 4 bytes
// each, scaled down before): larger ones are refused.
constexpr std::uint64_t kMaxPictureBytes = 64ull * 1024 * 1024;
// Far above the text of any page; larger answers are taken as broken.
constexpr std::int64_t kMaxTextBytes = 16ll * 1024 * 1024;

}  // namespace sorvane::TextRecognitionProtocol
