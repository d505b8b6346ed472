#include "ui/KeyboardFocus.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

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

    bool inView(QWidget* control) const {
        const QRect box(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        return area->viewport()->rect().contains(box);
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
