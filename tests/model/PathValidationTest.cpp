#include "model/PathValidationUtility.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

const char* const kEmpty = "Path cannot be empty";
const char* const kTooLong = "Path too long (max 1024 characters)";
const char* const kColon = "Path cannot contain colon (:) character";
const char* const kNul = "Path cannot contain null character";
const char* const kNoName = "Path must contain at least one user-defined folder name";
const char* const kRootOrHome = "Path cannot resolve to root or home directory only";
const char* const kSystem = "Path conflicts with system directories";
const char* const kDots = "Folder name cannot be '.' or '..'";

struct Case {
    QString path;
    const char* message;  // nullptr: valid
};

// Each path gives its message, or is valid without one.
void expectResults(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const PathValidationResult result = PathValidationUtility::validateCategoryPath(c.path);
        EXPECT_EQ(result.message.value_or(QString()).toStdString(), std::string(c.message ? c.message : ""))
            << c.path.toStdString();
        EXPECT_EQ(result.isValid, c.message == nullptr) << c.path.toStdString();
    }
}

}  // namespace

TEST(PathValidationTest, MessagesInOrder) {
    test::TemporaryHome home;
    const QString longName = QString(256, QLatin1Char('n'));
    const std::vector<Case> cases = {
        {QStringLiteral("~/Documents/Invoices"), nullptr},
        {QStringLiteral("  \n~/Docs//2024/ \t"), nullptr},
        {QStringLiteral("Documents/Work"), nullptr},
        {QStringLiteral("/Volumes/Disk/Archive"), nullptr},
        {QStringLiteral("/system/files"), nullptr},
        {QStringLiteral("/Users/someone/Projects"), nullptr},
        {QStringLiteral("/Users/.x/Projects"), nullptr},  // the users' folders are not names to check
        {QStringLiteral("~/2024"), nullptr},
        {QStringLiteral("~/Заметки/مستندات"), nullptr},
        {QStringLiteral("/home/someone/Projects"), nullptr},
        {QStringLiteral(" \n "), kEmpty},
        {QStringLiteral("~/a:b"), kColon},
        {QStringLiteral("~/a") + QChar(u'\0') + QStringLiteral("b"), kNul},
        {QStringLiteral("/"), kNoName},
        {QStringLiteral("///"), kNoName},
        {QStringLiteral("~"), kRootOrHome},
        {QStringLiteral("~/"), kRootOrHome},
        {QStringLiteral("/Library/Reports"), kSystem},
        {QStringLiteral("/LibraryArchive/x"), kSystem},
        {QStringLiteral("/tmp/x"), kSystem},
        {QStringLiteral("/various/x"), kSystem},
        {QStringLiteral("~/../x"), kDots},
        {QStringLiteral("~/a/./b"), kDots},
        // "." and ".." are refused in every part, also right under the users folder.
        {QStringLiteral("/Users/../etc/x"), kDots},
        {QStringLiteral("/Users/./someone/x"), kDots},
        {QStringLiteral("/home/../etc/passwd"), kDots},
        {QStringLiteral("~/.hidden/x"), "Folder name '.hidden' cannot start with dot (creates hidden folder)"},
        {QStringLiteral("~/Docs/ Leading"), "Folder name ' Leading' cannot start or end with spaces"},
        {QStringLiteral("~/Trailing /x"), "Folder name 'Trailing ' cannot start or end with spaces"},
        {QStringLiteral("~/---"), "Folder name '---' must contain at least one letter or number"},
    };
    expectResults(cases);
    EXPECT_EQ(PathValidationUtility::validateCategoryPath(QStringLiteral("~/") + longName)
                  .message.value_or(QString()),
              QStringLiteral("Folder name '%1' too long (max 255 characters)").arg(longName));
    // /Users/<name> alone is the users folder plus one name: both are checked, and it is valid unless it is
    // home.
    EXPECT_TRUE(PathValidationUtility::validateCategoryPath(QStringLiteral("/Users/someone")).isValid);
    EXPECT_EQ(PathValidationUtility::validateCategoryPath(home.home()).message.value_or(QString()),
              QString::fromUtf8(kRootOrHome));
}

TEST(PathValidationTest, LengthLimitsCountUserPerceivedCharacters) {
    test::TemporaryHome home;
    const auto validate = [](const QString& path) { return PathValidationUtility::validateCategoryPath(path); };
    // 1024 characters pass, 1025 do not (four-name path of 255-character names).
    QString path = QStringLiteral("/x");
    while (path.size() < 1024)
        path +=
            QStringLiteral("/") + QString(std::min<qsizetype>(255, 1024 - path.size() - 1), QLatin1Char('a'));
    ASSERT_EQ(path.size(), 1024);
    EXPECT_TRUE(validate(path).isValid);
    EXPECT_EQ(validate(path + QLatin1Char('b')).message.value_or(QString()), QString::fromUtf8(kTooLong));

    // A name of 85 accented letters written with combining marks is 85
    // characters of 3 bytes each: 255 bytes, what Linux takes.
    const QString accented = QStringLiteral("e\u0301").repeated(85);
    EXPECT_TRUE(validate(QStringLiteral("~/") + accented).isValid);
    EXPECT_FALSE(validate(QStringLiteral("~/") + accented + QStringLiteral("e")).isValid);
}

// Linux limits a name to 255 bytes and a path to 4,095 bytes of its UTF-8
// form: paths within the character limits but over the byte limits are refused
// with the same "too long" messages.
TEST(PathValidationTest, LengthLimitsCountBytesAsLinuxDoes) {
    test::TemporaryHome home;
    const auto messageOf = [](const QString& path) {
        return PathValidationUtility::validateCategoryPath(path).message.value_or(QString());
    };
    const QString twoByteLetter = QStringLiteral("\u00e9");  // "é"
    EXPECT_EQ(messageOf(QStringLiteral("~/") + twoByteLetter.repeated(127)), QString());
    const QString tooLongName = twoByteLetter.repeated(128);  // 256 bytes
    EXPECT_EQ(messageOf(QStringLiteral("~/") + tooLongName),
              QStringLiteral("Folder name '%1' too long (max 255 characters)").arg(tooLongName));
    const QString twoHundred = twoByteLetter.repeated(200);
    EXPECT_EQ(messageOf(QStringLiteral("~/") + twoHundred),
              QStringLiteral("Folder name '%1' too long (max 255 characters)").arg(twoHundred));

    // One character of 9 bytes (a letter with four marks); 28 of them make a
    // 252-byte name. 16 such names give 4,050 bytes in 466 characters, 17 give
    // 4,303 bytes in 495 characters.
    const QString name = QStringLiteral("e\u0301\u0302\u0303\u0304").repeated(28);
    QString path = QStringLiteral("/x");
    for (int i = 0; i < 16; ++i) path += QLatin1Char('/') + name;
    ASSERT_EQ(path.toUtf8().size(), 4050);
    EXPECT_EQ(messageOf(path), QString());
    EXPECT_EQ(messageOf(path + QLatin1Char('/') + name), QString::fromUtf8(kTooLong));
}

// The user's own folders are never system folders, wherever the system keeps
// them: a home under /var (image-based desktops) and XDG user folders that
// lie under a system prefix. Only those folders: their neighbours stay refused.
TEST(PathValidationTest, OwnFoldersOutsideHomeAreNeverSystemFolders) {
    test::TemporaryHome scratch;  // restores the environment afterwards
    const QString home = QStringLiteral("/var/home/ana.b");
    qputenv("HOME", QFile::encodeName(home));
    QFile dirs(scratch.configHome() + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"/var/data/ana-documents\"\nXDG_MUSIC_DIR=\"/\"\n");
    dirs.close();

    const std::vector<Case> cases = {
        {QStringLiteral("~/Documents/Invoices"), nullptr},
        {QStringLiteral("/var/home/ana.b/Projects/2024"), nullptr},
        {QStringLiteral("/var/data/ana-documents/Tax"), nullptr},
        {QStringLiteral("~"), kRootOrHome},
        {QStringLiteral("/var/home/ana.b/"), kRootOrHome},
        {QStringLiteral("/var/home/other/Projects"), kSystem},
        {QStringLiteral("/var/home/ana.bc/Projects"), kSystem},
        {QStringLiteral("/var/data/ana-documents-old/Tax"), kSystem},
        {QStringLiteral("/var/log/x"), kSystem},
        // A user folder set to the root makes nothing the user's own.
        {QStringLiteral("/etc/x"), kSystem},
        {QStringLiteral("~/../other/x"), kDots},
        {QStringLiteral("~/.cache/x"), "Folder name '.cache' cannot start with dot (creates hidden folder)"},
    };
    expectResults(cases);
}
