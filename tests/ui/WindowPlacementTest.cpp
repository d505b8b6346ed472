// Where a window that places itself opens, for screens larger than it, as
// large as it, and smaller than its least size, and for screens that stand
// beside or above the first one.
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::ui {
namespace {

// A title bar of 20 pixels, borders of 1 and a bottom handle of 5.
const QMargins kFrame(1, 20, 1, 5);
const QSize kMainWindow(1000, 720);
const QSize kLeast(800, 600);

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

struct Case {
    const char* name;
    QSize wanted;
    QSize minimum;
    QRect area;
    QRect over;  // empty: the area
    QRect expected;
};

TEST(WindowPlacementTest, TheFramedWindowFitsTheAreaOrStartsAtItsCorner) {
    const Case cases[] = {
        {"larger screen: the wanted size, centred",
         kMainWindow,
         kLeast,
         {0, 0, 1920, 1080},
         {},
         {460, 187, 1000, 720}},
        {"1280x720 with a 40-pixel panel: the height gives way",
         kMainWindow,
         kLeast,
         {0, 0, 1280, 680},
         {},
         {140, 20, 1000, 655}},
        {"exactly the framed size", kMainWindow, kLeast, {0, 0, 1002, 745}, {}, {1, 20, 1000, 720}},
        {"800x600, below the least size: at the corner",
         kMainWindow,
         kLeast,
         {0, 0, 800, 600},
         {},
         {1, 20, 800, 600}},
        {"too low only: centred across, from the top",
         kMainWindow,
         kLeast,
         {0, 0, 1280, 600},
         {},
         {140, 20, 1000, 600}},
        {"second screen to the right", kMainWindow, kLeast, {1920, 0, 1280, 680}, {}, {2060, 20, 1000, 655}},
        {"screen above and left of the first",
         kMainWindow,
         kLeast,
         {-1280, -200, 1280, 1024},
         {},
         {-1140, -41, 1000, 720}},
        {"smaller offset screen: at its corner",
         kMainWindow,
         kLeast,
         {1920, 300, 800, 600},
         {},
         {1921, 320, 800, 600}},
        {"dialog: centred over its window",
         {400, 120},
         {},
         {0, 0, 1920, 1080},
         {200, 100, 1000, 700},
         {500, 397, 400, 120}},
        {"dialog over a window partly off the right edge: kept inside",
         {400, 120},
         {},
         {0, 0, 1920, 1080},
         {1500, 100, 1000, 700},
         {1519, 397, 400, 120}},
    };
    for (const Case& c : cases) {
        const QRect over = c.over.isEmpty() ? c.area : c.over;
        const QRect placed = placedGeometry(c.wanted, c.minimum, kFrame, c.area, over);
        EXPECT_EQ(text(placed), text(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace sorvane::ui
