// The row's thumbnail: which picture it ends with for each kind of file, its
// badges, and that it loads once.
#include "support/TestSupport.h"
#include "ui/Theme.h"
#include "ui/main/FileThumbnailView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace sorvane::ui {
namespace {

QUrl fixture(const char* name) {
    return QUrl::fromLocalFile(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
}

void saveScreenshot(QWidget* widget, const QString& name) {
    QTest::qWait(50);  // pending layouts
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// How often a colour close to `colour` appears in the widget's picture.
int pixelsNear(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 50 && std::abs(c.green() - colour.green()) < 50 &&
                std::abs(c.blue() - colour.blue()) < 50)
                ++count;
        }
    return count;
}

class ThumbnailViewTest : public ::testing::Test {
protected:
    void SetUp() override { Theme::install(); }

    // A shown view for the file; waits for its load to end.
    std::unique_ptr<FileThumbnailView> shown(const QUrl& url, FileType type, bool isMoved = false,
                                             bool isMissing = false) {
        auto view = std::make_unique<FileThumbnailView>();
        view->setFile(url, type, isMoved, isMissing);
        QSignalSpy loaded(view.get(), &FileThumbnailView::thumbnailLoaded);
        view->show();
        // A cached picture may arrive before show() returns.
        if (!isMissing) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 5000))
                << url.toString().toStdString();
        }
        return view;
    }

    test::TemporaryHome home;
    QTemporaryDir dir;
};

TEST_F(ThumbnailViewTest, EachKindEndsWithItsPicture) {
    const QUrl text = QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt")));
    QFile file(text.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Some notes\n");
    file.close();
    struct Case {
        QUrl url;
        FileType type;
        FileThumbnailView::Picture picture;
        bool quickLook;
    };
    using P = FileThumbnailView::Picture;
    const Case cases[] = {
        {fixture("invoice.jpg"), FileType::image, P::framedPhoto, true},
        {fixture("invoice.heic"), FileType::image, P::framedPhoto, true},
        {fixture("report.pdf"), FileType::pdf, P::plainImage, true},
        {fixture("cover3.epub"), FileType::epub, P::plainImage, true},
        {fixture("thumbed.docx"), FileType::word, P::plainImage, true},
        // No thumbnail: the icon, drawn plain.
        {text, FileType::text, P::plainImage, false},
        {fixture("report.docx"), FileType::word, P::plainImage, false},
        // An image whose thumbnail failed gets its icon, not a framed photo.
        {fixture("notimage.png"), FileType::image, P::plainImage, false},
        {fixture("pixelbomb.png"), FileType::image, P::plainImage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.fileName().toStdString());
        auto view = shown(c.url, c.type);
        EXPECT_FALSE(view->isLoading());
        EXPECT_EQ(view->picture(), c.picture);
        EXPECT_EQ(view->isQuickLookThumbnail(), c.quickLook);
    }
    auto photo = shown(fixture("invoice.jpg"), FileType::image);
    saveScreenshot(photo.get(), QStringLiteral("thumbnail-photo"));
    auto pdf = shown(fixture("report.pdf"), FileType::pdf, true);
    saveScreenshot(pdf.get(), QStringLiteral("thumbnail-pdf-moved"));
}

TEST_F(ThumbnailViewTest, MissingFileNeverLoadsAndShowsItsSymbolWithTheRedSlash) {
    auto view = shown(fixture("report.pdf"), FileType::pdf, false, true);
    QTest::qWait(100);
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(view->thumbnail().isNull());
    EXPECT_EQ(view->picture(), FileThumbnailView::Picture::symbol);
    const QImage picture = view->grab().toImage();
    EXPECT_GT(pixelsNear(picture, Theme::colour(Colour::Red)), 20);
    EXPECT_EQ(pixelsNear(picture, Theme::colour(Colour::Green)), 0);
}

TEST_F(ThumbnailViewTest, MovedWinsOverMissingAndTheBadgeLiesOverThePicture) {
    struct Case {
        bool isMoved;
        bool isMissing;
        int green;  // expected: some (1) or none (0)
        int red;
    };
    for (const Case& c : {Case{true, true, 1, 0}, Case{true, false, 1, 0}, Case{false, false, 0, 0}}) {
        auto view = shown(fixture("cover2.epub"), FileType::epub, c.isMoved, c.isMissing);
        const QImage picture = view->grab().toImage();
        EXPECT_EQ(pixelsNear(picture, Theme::colour(Colour::Green)) > 20, c.green == 1) << c.isMoved << c.isMissing;
        EXPECT_EQ(pixelsNear(picture, Theme::colour(Colour::Red)) > 20, c.red == 1) << c.isMoved << c.isMissing;
    }
}

TEST_F(ThumbnailViewTest, LoadsOnceAndNeverAgainOnceItHoldsAPicture) {
    // A copy no other view has loaded, so the generator's cache cannot answer at once.
    const QString path = dir.filePath(QStringLiteral("fresh.pdf"));
    ASSERT_TRUE(QFile::copy(fixture("report.pdf").toLocalFile(), path));
    FileThumbnailView view;
    QSignalSpy loaded(&view, &FileThumbnailView::thumbnailLoaded);
    view.setFile(QUrl::fromLocalFile(path), FileType::pdf, false, false);
    // Shown, hidden and shown again while the first load runs: one load.
    view.show();
    EXPECT_TRUE(view.isLoading());
    view.hide();
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(view.thumbnail().isNull());

    // Holding a picture: coming on screen again or new values load nothing.
    view.hide();
    view.setFile(QUrl::fromLocalFile(path), FileType::pdf, true, false);
    view.show();
    QTest::qWait(100);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(view.isLoading());
}

}  // namespace
}  // namespace sorvane::ui
