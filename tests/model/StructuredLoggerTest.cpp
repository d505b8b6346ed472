/*
 * Checks the lines StructuredLogger writes by capturing them while each test logs. Errors and
 * critical faults must come out in a fixed layout, while debug and info calls must write nothing.
 * Messages are passed as callables, which lets a silent call skip the work of building its text.
 * Task ids and times differ from run to run, so they are checked by pattern.
 */
#include "model/StructuredLogger.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {
// Captures the id, which may be empty, then the category and the message. The dot must match line
// breaks, or a message such as "first\nsecond" would not fit.
const QRegularExpression kInstanceLine(
    QStringLiteral("^\u274C \\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] \\[([^\\]]*)\\] \\[(\\w+)\\] (.*)$"),
    QRegularExpression::DotMatchesEverythingOption);
}

TEST(StructuredLogger, InstanceLineLayoutAndCategoryNames) {
    test::LogCapture capture;
    StructuredLogger(QStringLiteral("3F2A9C1B"), LogCategory::embedding).error([] {
        return QStringLiteral("first\nsecond");
    });
    StructuredLogger(QString(), QStringLiteral("Storage")).error([] { return QStringLiteral("s"); });
    StructuredLogger(QStringLiteral("T"), QStringLiteral("storage")).error([] { return QStringLiteral("x"); });

    const QStringList lines = capture.lines();
    // Stops the test here on a wrong count, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 3);
    auto m = kInstanceLine.match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("3F2A9C1B"));
    EXPECT_EQ(m.captured(2), QStringLiteral("Embedding"));
    EXPECT_EQ(m.captured(3), QStringLiteral("first\nsecond"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("] [] [Storage] s")));
    // A name that matches no raw value exactly shows as System.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("] [T] [System] x")));
}

TEST(StructuredLogger, TypeLevelAndFaultLines) {
    test::LogCapture capture;
    StructuredLogger::logError([] { return QStringLiteral("oops"); }, LogCategory::system);
    StructuredLogger(QStringLiteral("debug"), LogCategory::embedding).critical([] {
        return QStringLiteral("bad");
    });
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 2);
    // The static form has no instance and so no id: the category follows the time directly,
    // without an empty pair of brackets.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\u274C \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[System\\] oops$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    // The id "debug" is only text and does not lower the level: the line is still written, with a
    // different leading symbol from an error's.
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("\xF0\x9F\x94\xA5 [")));
}

TEST(StructuredLogger, SilentFormsNeverEvaluateTheirMessage) {
    test::LogCapture capture;
    bool evaluated = false;
    // Captures by reference, so a single call by any of the four forms below would show in the
    // flag.
    auto message = [&] {
        evaluated = true;
        return QString();
    };
    StructuredLogger logger(QStringLiteral("ABCD1234"), LogCategory::ui);
    logger.debug(message);
    logger.info(message);
    StructuredLogger::logInfo(message, LogCategory::ui);
    StructuredLogger::logDebug(message, LogCategory::ui);
    EXPECT_FALSE(evaluated);
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(StructuredLogger, TaskIdsAndLocaleIndependentTime) {
    const QString id = StructuredLogger::newTaskId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(id).hasMatch());
    const QLocale saved;
    // This locale can format numbers with Arabic digits. Without Unicode properties turned on, \d
    // matches ASCII digits only, so a time formatted through the default locale would fail the
    // pattern.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                    .match(StructuredLogger::timestamp())
                    .hasMatch());
    // The default locale is shared by the whole process, so it is put back for later tests. The
    // check above is an EXPECT, which lets this line run even when it fails.
    QLocale::setDefault(saved);
    EXPECT_EQ(StructuredLogger::subsystem(), QStringLiteral("com.sorvane.demo"));
}
