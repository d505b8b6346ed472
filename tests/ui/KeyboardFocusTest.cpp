#include "ui/KeyboardFocus.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvane;

namespace {

// A window with a button above a short scroll area of many rows, and one below.
struct ScrolledRows {
    QWidget window;
    QPushButton* above = nullptr;
    QScrollArea* area = nullptr;
    QList<QPushButton*> rows;
    QLabel* nameLabel = nullptr;
    QLineEdit* name = nullptr;
    QPushButton* below = nullptr;

    ScrolledRows() {
        auto* layout = new QVBoxLayout(&window);
        above = new QPushButton(QStringLiteral("Above"), &window);
        layout->addWidget(above);
        area = new QScrollArea(&window);
        area->setFocusPolicy(Qt::NoFocus);
        area->setWidgetResizable(true);
        area->setFixedHeight(120);
        auto* host = new QWidget;
        auto* column = new QVBoxLayout(host);
        for (int i = 0; i < 20; ++i) {
            rows << new QPushButton(QStringLiteral("Row %1").arg(i), host);
            column->addWidget(rows.last());
        }
        // Far down the list, reached by its label's mnemonic.
        nameLabel = new QLabel(QStringLiteral("&Name:"), host);
        name = new QLineEdit(host);
        nameLabel->setBuddy(name);
        column->addWidget(nameLabel);
        column->addWidget(name);
        area->setWidget(host);
        layout->addWidget(area);
        below = new QPushButton(QStringLiteral("Below"), &window);
        layout->addWidget(below);
        ui::keepFocusInView(area);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QRect box(QWidget* control) const {
        return {control->mapTo(area->viewport(), QPoint(0, 0)), control->size()};
    }
    bool inView(QWidget* control) const { return area->viewport()->rect().contains(box(control)); }
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(area->widget()->layout()); }
    // New rows at the top of the list, as files handed over are listed first.
    void addRowsAbove(int count) {
        for (int i = 0; i < count; ++i) {
            auto* row = new QPushButton(QStringLiteral("New %1").arg(i), area->widget());
            column()->insertWidget(0, row);
            row->show();
        }
    }
    QScrollBar* bar() const { return area->verticalScrollBar(); }
};

}  // namespace

// However the focus comes into the area, from outside it, the list scrolls
// to the control that has it.
TEST(KeyboardFocusTest, TheFocusedControlIsScrolledIntoView) {
    struct Case {
        const char* how;
        bool startAtEnd;  // the list scrolled to its end first
        std::function<void(ScrolledRows&)> move;
        std::function<QWidget*(ScrolledRows&)> expected;
    };
    const QList<Case> cases{
        {"Shift+Tab from below", false,
         [](ScrolledRows& w) {
             w.below->setFocus();
             QTest::keyClick(&w.window, Qt::Key_Backtab, Qt::ShiftModifier);
         },
         [](ScrolledRows& w) -> QWidget* { return w.name; }},
        {"Tab from above", true,
         [](ScrolledRows& w) {
             w.above->setFocus();
             QTest::keyClick(&w.window, Qt::Key_Tab);
         },
         [](ScrolledRows& w) -> QWidget* { return w.rows.first(); }},
        {"a mnemonic", false, [](ScrolledRows& w) { QTest::keyClick(&w.window, Qt::Key_N, Qt::AltModifier); },
         [](ScrolledRows& w) -> QWidget* { return w.name; }},
        {"a call to setFocus", false, [](ScrolledRows& w) { w.rows[12]->setFocus(); },
         [](ScrolledRows& w) -> QWidget* { return w.rows[12]; }},
    };
    for (const Case& c : cases) {
        ScrolledRows w;
        w.above->setFocus();
        w.bar()->setValue(c.startAtEnd ? w.bar()->maximum() : 0);
        QWidget* target = c.expected(w);
        ASSERT_FALSE(w.inView(target)) << c.how;
        c.move(w);
        EXPECT_EQ(QApplication::focusWidget(), target) << c.how;
        EXPECT_TRUE(w.inView(target)) << c.how << ": scrolled to " << w.bar()->value();
    }
}

// A click on a control the list shows in part leaves the list where it is:
// moved from under the mouse, the control would miss the release.
TEST(KeyboardFocusTest, AClickDoesNotScroll) {
    ScrolledRows w;
    w.below->setFocus();
    // The list shows the top 10 pixels of one row at its lower edge.
    QPushButton* cut = w.rows[8];
    w.bar()->setValue(cut->y() - (w.area->viewport()->height() - 10));
    const int scrolled = w.bar()->value();
    ASSERT_GT(scrolled, 0);
    ASSERT_FALSE(w.inView(cut));
    int clicks = 0;
    QObject::connect(cut, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(cut, Qt::LeftButton, {}, QPoint(cut->width() / 2, 2));
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), cut);
    EXPECT_EQ(w.bar()->value(), scrolled);
    EXPECT_EQ(clicks, 1);
}

// The list moves under a focus the user sees: the focus stays in view, in its
// place where the list reaches, without a focus arrival to follow.
TEST(KeyboardFocusTest, TheFocusStaysInViewWhenTheListMovesUnderIt) {
    struct Case {
        const char* how;
        // Moves the list; returns the control that has the focus then.
        std::function<QWidget*(ScrolledRows&)> move;
        bool samePlace;  // where the user saw it
    };
    const QList<Case> cases{
        {"rows go in above",
         [](ScrolledRows& w) -> QWidget* {
             w.addRowsAbove(3);
             return w.rows[12];
         },
         true},
        {"a row above grows",
         [](ScrolledRows& w) -> QWidget* {
             w.rows[2]->setMinimumHeight(90);
             return w.rows[12];
         },
         true},
        {"the list is made shorter",
         [](ScrolledRows& w) -> QWidget* {
             w.area->setFixedHeight(40);
             return w.rows[12];
         },
         false},
        // As the settings page does when its rows are made anew in another
        // order: the row with the focus goes, and its new one is first.
        {"its row is made anew at the top",
         [](ScrolledRows& w) -> QWidget* {
             w.rows[12]->hide();
             auto* again = new QPushButton(QStringLiteral("Row 12"), w.area->widget());
             w.column()->insertWidget(0, again);
             again->show();
             ui::putBackFocus(again);
             return again;
         },
         false},
    };
    for (const Case& c : cases) {
        ScrolledRows w;
        w.rows[12]->setFocus();
        QTest::qWait(20);
        ASSERT_TRUE(w.inView(w.rows[12])) << c.how;
        const int seenAt = w.box(w.rows[12]).top();
        QWidget* focused = c.move(w);
        // The list is set right in a queued step after the layout; a loaded
        // machine can take longer to get there than a fixed short wait.
        (void)QTest::qWaitFor(
            [&] { return w.inView(focused) && (!c.samePlace || w.box(focused).top() == seenAt); }, 5000);
        EXPECT_EQ(QApplication::focusWidget(), focused) << c.how;
        EXPECT_TRUE(w.inView(focused))
            << c.how << ": at " << w.box(focused).top() << " of " << w.area->viewport()->height();
        if (c.samePlace) {
            EXPECT_EQ(w.box(focused).top(), seenAt) << c.how;
        }
    }
}

// A focus the user scrolled out of view with the wheel stays out of view
// when rows go in above it: the list stays where the user put it.
TEST(KeyboardFocusTest, AFocusScrolledAwayStaysAway) {
    ScrolledRows w;
    w.rows[12]->setFocus();
    QTest::qWait(20);
    ASSERT_TRUE(w.inView(w.rows[12]));
    const QPoint middle = w.area->viewport()->rect().center();
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(middle, w.area->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.area->viewport(), &wheel);
    }
    QTest::qWait(20);
    ASSERT_FALSE(w.inView(w.rows[12]));
    const int scrolled = w.bar()->value();
    w.addRowsAbove(3);
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), w.rows[12]);
    EXPECT_EQ(w.bar()->value(), scrolled);
}
