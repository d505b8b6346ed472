#pragma once

// What TextRecognizer and its helper (sorvane-text-recognizer) agree on
// beyond ChildProcess::ForkServer: a request is `recognize MILLISECONDS` with
// the picture file itself as the child's standard input, read from its start.
// The child tells the picture's kind from its bytes, checks it, decodes it,
// scales it down to kMaxRecognitionPixels and recognises it, stopping the
// engine once MILLISECONDS have passed since the child started (0: never).
// The answer is a status word, the byte count of the text and a newline, then
// the text: the recognised lines, UTF-8, each ended by '\n', or for a refused
// picture the reason.
//
// Tests may add a third argument, LINES: the engine's time is then also up
// once it has read that many text lines, so that where a limit cuts a page
// does not depend on the machine's speed or load.

#include <cstdint>

namespace sorvane::TextRecognitionProtocol {

constexpr char kComplete[] = "complete";
// The engine stopped at the limit between two words; the lines so far follow.
constexpr char kCutShort[] = "cut short";
constexpr char kFailed[] = "failed";
// No picture the recogniser reads, or one its checks refuse.
constexpr char kRefused[] = "refused";

// The helper's exit code when the English model could not be loaded.
constexpr int kModelFailedExit = 3;
constexpr int kUsageExit = 2;

// The most bytes of a picture file read; larger ones are refused.
constexpr std::uint64_t kMaxPictureBytes = 256ull * 1024 * 1024;
// No more pixels than a full page scanned at 300 dpi: what recognition needs
// of any picture. Larger pictures are scaled down before it starts.
constexpr std::int64_t kMaxRecognitionPixels = std::int64_t(2550) * 3300;
// Far above the text of any page; larger answers are taken as broken.
constexpr std::int64_t kMaxTextBytes = 16ll * 1024 * 1024;

}  // namespace sorvane::TextRecognitionProtocol
