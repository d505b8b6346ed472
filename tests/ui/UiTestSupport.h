#pragma once

#include "app/AppTestSupport.h"

#include "app/AppState.h"
#include "support/TestSupport.h"
#include "ui/main/ContentView.h"
#include "ui/main/DesktopActions.h"
#include "ui/main/MainWindow.h"
#include "ui/Theme.h"
#include "ui/Translations.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::uitest {

using apptest::FakeClassifier;
using apptest::FakePanels;
using apptest::makeFile;
using apptest::waitUntil;

// Saves a picture under build/screenshots.
inline void saveScreenshot(const QPixmap& picture, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Saves the widget as drawn once pending filters and layouts are done.
inline void saveScreenshot(QWidget* widget, const QString& name) {
    QTest::qWait(50);
    saveScreenshot(widget->grab(), name);
}

// The controls Tab goes through from the window's focus widget, in order,
// each once: shown, enabled, taking the focus by Tab.
inline QList<QWidget*> tabTour(QWidget* window, qsizetype most = 200) {
    QList<QWidget*> tour;
    for (QWidget* w = window->focusWidget(); w != nullptr && tour.size() < most; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            if (tour.contains(w)) break;
            tour << w;
        }
    }
    return tour;
}

// Every control has a name a screen reader can say.
inline void expectEveryControlNamed(const QList<QWidget*>& controls) {
    for (QWidget* control : controls) {
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty())
            << control->metaObject()->className();
    }
}

// A shown main window over a real AppState with a scripted classifier, real
// files in a temporary inbox, and the desktop's preview, reveal and open calls
// recorded instead of run.
class WindowTest : public ::testing::Test {
protected:
    struct DesktopCall {
        ui::DesktopActions::Kind kind;
        QUrl url;
    };

    void SetUp() override {
        ASSERT_TRUE(inbox.isValid());
        ui::Theme::install();
        ui::installTranslations();
        ui::DesktopActions::setHandler([this](ui::DesktopActions::Kind kind, const QUrl& url) {
            desktopCalls.push_back({kind, url});
        });
        state = std::make_unique<AppState>(apptest::classifierFor(fake));
        window = std::make_unique<ui::MainWindow>(*state);
        state->setPanelProvider(&panels);
        window->resize(1000, 760);
        window->show();
    }

    void TearDown() override {
        window.reset();
        state.reset();
        ui::DesktopActions::setHandler({});
    }

    ui::ContentView* content() const { return window->contentView(); }

    QUrl file(const QString& name, const QByteArray& body = "content") {
        return makeFile(inbox.filePath(name), body);
    }

    bool idle() const { return !state->isProcessing() && !state->isProcessingNewFiles(); }

    // Drops the files and waits until their suggestions are listed.
    void listFiles(const QList<QUrl>& urls) {
        state->handleDroppedFiles(urls);
        ASSERT_TRUE(waitUntil([&] { return idle() && state->filteredSuggestions().size() == urls.size(); }));
        QCoreApplication::processEvents();
    }

    // A synthetic drop of the URLs on the widget's centre; true when accepted.
    static bool drop(QWidget* target, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = QPointF(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
        return dropEvent.isAccepted() && dropEvent.dropAction() == Qt::CopyAction;
    }

    // A widget of the window whose visible text (or accessible name) is text.
    template <typename T = QAbstractButton>
    T* findButton(const QString& text) const {
        for (T* widget : window->findChildren<T*>()) {
            if (widget->isVisibleTo(window.get()) && widget->text() == text) return widget;
        }
        return nullptr;
    }

    // Saves the window under build/screenshots.
    void screenshot(const QString& name) { saveScreenshot(window.get(), name); }

    test::TemporaryHome home;
    test::LogCapture log;
    QTemporaryDir inbox;
    std::shared_ptr<FakeClassifier> fake = std::make_shared<FakeClassifier>();
    FakePanels panels;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ui::MainWindow> window;
    std::vector<DesktopCall> desktopCalls;
};

// A dark palette like a desktop's dark appearance.
inline QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 42));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(70, 70, 74));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    return p;
}

// The texts of the window's visible labels but its title, joined by "|".
inline QString shownMessage(QWidget* window) {
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty() && label->text() != window->windowTitle())
            texts << label->text();
    return texts.join(QLatin1Char('|'));
}

}  // namespace sorvane::uitest
