/*
 * Checks which folder SettingsManager gives for a category name, and how its preferences are
 * stored and read back. Two files feed the answer: the preferences file with the custom
 * directories, and categories.json with a path per category. A usable path in categories.json
 * wins, then a custom directory, then a folder of that name under Documents. The tests write
 * preferences before they construct the manager that should see them, while categories.json may
 * change under a living manager.
 */
#include "model/SettingsManager.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Each test gets a new fixture and so its own temporary home, which keeps files written by one
// test out of the next.
class SettingsManagerTest : public ::testing::Test {
protected:
    TemporaryHome home;

    QString cachePath() const { return home.appDataDir() + QStringLiteral("/categories.json"); }
    QString documents() const { return home.home() + QStringLiteral("/Documents"); }
    QString folderOf(const SettingsManager& settings, const QString& name) const {
        return settings.getBaseDirectory(name).toLocalFile();
    }
    void writeJson(const char* json) { writeBytes(cachePath(), QByteArray(json)); }
    // The local QSettings writes its pending changes when it is destroyed on return, so a
    // SettingsManager constructed after this call finds the value in the file.
    void setPreference(const QString& key, const QVariant& value) {
        QSettings settings(SettingsManager::preferencesFilePath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
};

}  // namespace

TEST_F(SettingsManagerTest, PreferencesLiveUnderTheConfigHome) {
    EXPECT_EQ(SettingsManager::preferencesFilePath(),
              home.configHome() + QStringLiteral("/com.sorvane.demo/preferences.conf"));
}

TEST_F(SettingsManagerTest, LazyStoreFlag) {
    EXPECT_TRUE(SettingsManager().useLazyCategoryStore());
    // The text "NO" does not count as false: the flag keeps its default of true, and only the real
    // boolean below turns it off.
    setPreference(SettingsManager::useLazyCategoryStoreKey, QStringLiteral("NO"));
    EXPECT_TRUE(SettingsManager().useLazyCategoryStore());
    setPreference(SettingsManager::useLazyCategoryStoreKey, false);
    EXPECT_FALSE(SettingsManager().useLazyCategoryStore());
    SettingsManager settings;
    settings.setUseLazyCategoryStore(true);
    EXPECT_TRUE(SettingsManager().useLazyCategoryStore());
}

TEST_F(SettingsManagerTest, CustomDirectoriesDropMissingFoldersAndRejectBadValues) {
    QDir().mkpath(home.home() + QStringLiteral("/Archive"));
    // Three entries go in and two come out: "Gone" names a folder that was never created, so it is
    // dropped and its lookup falls back to Documents. The Archive folder has to exist before the
    // manager is constructed, or the other two would go the same way.
    setPreference(SettingsManager::customDirectoriesKey,
                  QStringLiteral(R"({"Old":"%1/Archive","Gone":"%1/Missing","Tilde":"~/Archive"})").arg(home.home()));
    SettingsManager settings;
    EXPECT_EQ(settings.customDirectories().size(), 2);
    EXPECT_EQ(folderOf(settings, QStringLiteral("Old")), home.home() + QStringLiteral("/Archive"));
    EXPECT_EQ(folderOf(settings, QStringLiteral("Tilde")), home.home() + QStringLiteral("/Archive"));
    EXPECT_EQ(folderOf(settings, QStringLiteral("Gone")), documents() + QStringLiteral("/Gone"));

    // One value that is not a string discards the whole map, so the valid "Old" entry is lost
    // along with "Bad".
    setPreference(SettingsManager::customDirectoriesKey,
                  QStringLiteral(R"({"Old":"%1/Archive","Bad":3})").arg(home.home()));
    EXPECT_TRUE(SettingsManager().customDirectories().isEmpty());

    // What the setter writes, the next start reads back.
    SettingsManager writer;
    writer.setCustomDirectory(QStringLiteral("Kept"), QUrl::fromLocalFile(home.home() + QStringLiteral("/Archive")));
    EXPECT_EQ(SettingsManager().customDirectories().value(QStringLiteral("Kept")).toLocalFile(),
              home.home() + QStringLiteral("/Archive"));
}

TEST_F(SettingsManagerTest, BaseDirectoryRules) {
    QDir().mkpath(home.home() + QStringLiteral("/Custom"));
    setPreference(SettingsManager::customDirectoriesKey,
                  QStringLiteral(R"({"OnlyCustom":"%1/Custom","Invoices":"%1/Custom","EmptyPath":"%1/Custom",)"
                                 R"("ClimbsToCustom":"%1/Custom"})")
                      .arg(home.home()));
    // Several names stand in both files to show which one wins. "Invoices" has a usable path here,
    // so its custom directory is ignored. The first "Twice" has no path and is passed over, so the
    // next one gives /srv/first. "Papers/../../x" goes down one folder and up two, which ends
    // above home, while "Papers/../Letters" ends at Letters inside it.
    writeJson(R"([
        {"name":"Invoices","descriptions":[],"path":"~/Invoices"},
        {"name":"Twice","descriptions":[]},
        {"name":"Twice","descriptions":[],"path":"/srv/first"},
        {"name":"Twice","descriptions":[],"path":"/srv/second"},
        {"name":"Relative","descriptions":[],"path":"Papers/2024"},
        {"name":"EmptyPath","descriptions":[],"path":""},
        {"name":"NoCustom","descriptions":[],"path":""},
        {"name":"Climbs","descriptions":[],"path":"../../../../etc/cron.d"},
        {"name":"ClimbsToCustom","descriptions":[],"path":"Papers/../../x"},
        {"name":"StaysInside","descriptions":[],"path":"Papers/../Letters"}
    ])");
    SettingsManager settings;
    struct Case {
        const char* name;
        QString expected;
    };
    // Expected folders such as ~/Invoices are never created here: unlike a custom directory, a
    // path from categories.json is used even when its folder does not exist. Names match by exact
    // case, so "invoices" misses the "Invoices" entry and falls back to Documents.
    const std::vector<Case> cases = {
        {"Invoices", home.home() + QStringLiteral("/Invoices")},
        {"invoices", documents() + QStringLiteral("/invoices")},
        {"Twice", QStringLiteral("/srv/first")},
        {"OnlyCustom", home.home() + QStringLiteral("/Custom")},
        {"Unknown", documents() + QStringLiteral("/Unknown")},
        {"Work/Projects", documents() + QStringLiteral("/Work/Projects")},
        // A relative path is taken under the home folder, not the current folder.
        {"Relative", home.home() + QStringLiteral("/Papers/2024")},
        // An empty path counts as none.
        {"EmptyPath", home.home() + QStringLiteral("/Custom")},
        {"NoCustom", documents() + QStringLiteral("/NoCustom")},
        // A relative path that climbs out of the home folder counts as none.
        {"Climbs", documents() + QStringLiteral("/Climbs")},
        {"ClimbsToCustom", home.home() + QStringLiteral("/Custom")},
        {"StaysInside", home.home() + QStringLiteral("/Letters")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folderOf(settings, QString::fromUtf8(c.name)), c.expected) << c.name;
    }
    // A name never leads outside Documents.
    const QString escaped = folderOf(settings, QStringLiteral("../../.ssh"));
    EXPECT_TRUE(escaped.startsWith(documents() + QLatin1Char('/'))) << escaped.toStdString();
    // The name ".." has no usable part of its own, so "_" stands in and the result is still a
    // folder below Documents.
    EXPECT_EQ(folderOf(settings, QStringLiteral("..")), documents() + QStringLiteral("/_"));
}

TEST_F(SettingsManagerTest, UnusableDocumentsContributeNothing) {
    SettingsManager settings;
    // The three documents fail in different ways: an object instead of an array, an array with one
    // element that is not an object, and text that is not JSON. In the second, the stray 3 also
    // costs the valid entry "A" its path.
    for (const char* json : {R"({"name":"A","path":"/srv/a"})", R"([{"name":"A","descriptions":[],"path":"/srv/a"}, 3])",
                             "not json"}) {
        writeJson(json);
        EXPECT_EQ(folderOf(settings, QStringLiteral("A")), documents() + QStringLiteral("/A")) << json;
    }
}

// The parsed file is kept until the file changes; a change applies at the next call.
TEST_F(SettingsManagerTest, ChangedFileAppliesToTheNextCall) {
    // One manager serves all the steps, because a new one would read the file afresh and prove
    // nothing about the kept copy.
    SettingsManager settings;
    writeJson(R"([{"name":"A","descriptions":[],"path":"/srv/one"}])");
    EXPECT_EQ(folderOf(settings, QStringLiteral("A")), QStringLiteral("/srv/one"));
    // Same size, rewritten in place.
    writeJson(R"([{"name":"A","descriptions":[],"path":"/srv/two"}])");
    EXPECT_EQ(folderOf(settings, QStringLiteral("A")), QStringLiteral("/srv/two"));
    // Removing the file must also drop the kept copy, or the lookup would still answer /srv/two.
    // The file written after that is picked up again by the same manager.
    QFile::remove(cachePath());
    EXPECT_EQ(folderOf(settings, QStringLiteral("A")), documents() + QStringLiteral("/A"));
    writeJson(R"([{"name":"A","descriptions":[],"path":"/srv/three"}])");
    EXPECT_EQ(folderOf(settings, QStringLiteral("A")), QStringLiteral("/srv/three"));
}
