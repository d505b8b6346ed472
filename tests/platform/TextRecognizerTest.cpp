/*
 * Builds child process results by hand and checks the sentence TextRecognizer makes of each, so no
 * helper has to run. One test covers a recognition that gave no answer, the other a helper that
 * did not come to serve. In both, a child that was not started passes its own error through, while
 * the other endings are worded from the status and its exit code or signal.
 */
#include "platform/TextRecognizer.h"

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// The defaults fit endings that have no exit code or signal; a crash passes -1 for the code so as
// to reach the signal argument.
ChildProcess::Result ended(ChildProcess::Status status, QString error = {}, int exitCode = -1, int signal = 0) {
    ChildProcess::Result result;
    result.status = status;
    result.error = std::move(error);
    result.exitCode = exitCode;
    result.signal = signal;
    return result;
}

}  // namespace

// A recognition that did not run says why once: the child layer's sentence
// already names what was not started, so it is not wrapped in another one.
TEST(TextRecognizerTest, WhyNoAnswerSaysANotStartedChildOnce) {
    using Status = ChildProcess::Status;
    const QString unfiltered = QStringLiteral(
        "A helper process was not started: its system-call filter could not be given (Too many open files)");
    // The third case has no error text, which is when the general sentence about the helper not
    // starting is used instead.
    const struct {
        ChildProcess::Result result;
        const char* why;
    } cases[] = {
        {ended(Status::notStarted, unfiltered),
         "A helper process was not started: its system-call filter could not be given (Too many open files)"},
        {ended(Status::notStarted, QStringLiteral("The helper program could not be run")),
         "The helper program could not be run"},
        {ended(Status::notStarted), "The text recognition helper could not be started"},
        {ended(Status::exited, {}, 3), "The text recognition helper ended with code 3 and no readable answer"},
        {ended(Status::crashed, {}, -1, 11), "The text recognition helper stopped unexpectedly (signal 11)"},
        {ended(Status::memoryLimit), "Text recognition needed more memory than its helper may use"},
    };
    for (const auto& c : cases) {
        // The left side is a std::string, so the comparison is by content and not by pointer.
        EXPECT_EQ(TextRecognizer::whyNoAnswer(c.result).toStdString(), c.why);
    }
}

// A helper that never came to serve says how it ended, not only that it
// could not be started.
TEST(TextRecognizerTest, WhyNotServingSaysHowTheHelperEnded) {
    using Status = ChildProcess::Status;
    // The first three cases carry an error that must not show up in the answer: the status
    // decides, so a timeout names the 60 seconds and an exit names its code, here 4. Only the
    // notStarted case repeats its error word for word.
    const struct {
        ChildProcess::Result result;
        const char* why;
    } cases[] = {
        {ended(Status::timedOut, QStringLiteral("The helper did not come up in time")),
         "The text recognition helper did not come up within 60 seconds"},
        {ended(Status::exited, QStringLiteral("The helper ended before it served"), 4),
         "The text recognition helper ended with code 4 before it served"},
        {ended(Status::crashed, QStringLiteral("The helper ended before it served"), -1, 6),
         "The text recognition helper stopped unexpectedly (signal 6) before it served"},
        {ended(Status::notStarted, QStringLiteral("The helper could not be started: Too many open files")),
         "The helper could not be started: Too many open files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextRecognizer::whyNotServing(c.result).toStdString(), c.why);
    }
}
