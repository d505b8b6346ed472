/*
 * Test support that shows the category page in a real window and lets a test compare what the page
 * displays with what is stored on disk. A test can seed or read the JSON file directly, open the
 * page, then look up its rows by name. Delayed actions from the page land in a list the test
 * inspects and runs itself, so no real waiting is needed. The row helpers dereference the page
 * pointer, so the page must be opened first.
 */
#pragma once

#include "model/Category.h"
#include "model/StorageTestHelpers.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/settings/CategoryRowView.h"
#include "ui/settings/CategorySettingsView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane::test {

// The category page in a window of its own over a temporary home; the
// success text's clearing is recorded instead of run, so tests drive time.
class SettingsPageFixture : public ::testing::Test {
protected:
    struct Scheduled {
        std::chrono::milliseconds delay;
        std::function<void()> action;
    };

    TemporaryHome home;
    LogCapture logs;
    // Declared after the temporary home, so it is destroyed first, taking the page with it while
    // the home still exists.
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt parenting; null until openPage() runs, and never to be
    // deleted by a test.
    ui::CategorySettingsView* page = nullptr;
    std::vector<Scheduled> scheduled;

    QString cachePath() const { return home.appDataDir() + QStringLiteral("/categories.json"); }
    QString documents() const { return home.home() + QStringLiteral("/Documents"); }
    void writeFile(const QList<Category>& list) { writeBytes(cachePath(), CategoryCoding::encodeDocument(list)); }
    // Decodes the bytes on disk, not the page's own state, so it shows what was really saved.
    QList<Category> fileContent() const { return CategoryCoding::decodeDocument(readBytes(cachePath())); }

    void openPage() {
        ui::Theme::install();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ui::CategorySettingsView(window.get());
        // Nothing runs on its own: a test calls scheduled[0].action() to act as if that delay had
        // passed. Entries accumulate until the test clears them.
        page->setDelayedRunner([this](std::chrono::milliseconds delay, std::function<void()> action) {
            scheduled.push_back({delay, std::move(action)});
        });
        layout->addWidget(page);
        window->resize(550, 600);
        window->show();
        QApplication::processEvents();
    }

    // The page comes into view again, as when its window is closed and reopened.
    void reopenPage() {
        window->hide();
        window->show();
        QApplication::processEvents();
    }

    QStringList categoryRowNames() const {
        QStringList names;
        for (auto* row : page->categoryRows()) names.append(row->category().name);
        return names;
    }
    QStringList templateRowNames() const {
        QStringList names;
        for (auto* row : page->templateRows()) names.append(row->categoryTemplate().name);
        return names;
    }
    // Exact, case-sensitive match; the first row wins, and null means no such row is listed.
    ui::TemplateCategoryRowView* templateRow(const QString& name) const {
        for (auto* row : page->templateRows()) {
            if (row->categoryTemplate().name == name) return row;
        }
        return nullptr;
    }
    ui::CategoryRowView* categoryRow(const QString& name) const {
        for (auto* row : page->categoryRows()) {
            if (row->category().name == name) return row;
        }
        return nullptr;
    }
};

// The visible window of type T (sheets and alerts are windows of their own).
template <typename T>
T* visibleWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) return found;
    }
    return nullptr;
}

// Saves a picture of the widget under build/screenshots/.
inline void saveScreenshot(QWidget* widget, const QString& name) {
    // Resolved from the test binary's folder, so a binary in build/tests writes to
    // build/screenshots.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    // Lets pending layout and show events finish before the picture is taken.
    QApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline QStringList coreNames() {
    QStringList names;
    for (const auto& builtIn : CategoryDefaults::getDefaultCategories()) names.append(builtIn.name);
    return names;
}

inline QStringList templateNames() {
    QStringList names;
    for (const auto& builtIn : CategoryDefaults::getTemplateCategories()) names.append(builtIn.name);
    return names;
}

}  // namespace sorvane::test
