#include "ui/main/PreviewWindow.h"

#include "extraction/FileContentExtractor.h"
#include "extraction/TextQuality.h"
#include "model/FileItem.h"
#include "model/FileType.h"
#include "platform/Graphemes.h"
#include "platform/RegularFile.h"
#include "platform/TextDecoding.h"
#include "ui/Theme.h"
#include "ui/WindowFront.h"
#include "ui/WindowPlacement.h"
#include "ui/main/ThumbnailGenerator.h"
#include "ui/main/ThumbnailSources.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPromise>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace sorvane::ui {

namespace {

QPointer<PreviewWindow> s_instance;

// The largest picture the window decodes: more than any screen shows.
const QSize kImageBound(3840, 3840);
// The preview goes before the rows' thumbnails waiting for the decoding pool:
// the user asked for it.
constexpr int kPreviewPriority = 1;
// The longest a picture may take to decode.
constexpr std::chrono::milliseconds kImageTime{10000};
// Combining marks kept on one character: enough for every script.
constexpr int kMarksPerCharacter = 4;
// The window's size when the screen has room for it.
const QSize kPreferredSize(760, 860);
// Lines longer than this are not wrapped.
constexpr qsizetype kLongestWrappedLine = 10000;
// The longest the window spends adding PDF pages before it lets events in.
constexpr qint64 kPageSliceMilliseconds = 20;

bool isPlainTextKind(FileType type) {
    switch (type) {
    case FileType::text:
    case FileType::markdown:
    case FileType::log:
    case FileType::csv:
    case FileType::json:
    case FileType::xml:
    case FileType::yaml:
    case FileType::toml:
    case FileType::ini:
    case FileType::conf:
    case FileType::tsv: return true;
    default: return false;
    }
}

// Drops a UTF-8 sequence cut short at the end of bytes read up to a limit.
QByteArray withoutCutCharacter(QByteArray bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar c = uchar(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) bytes.chop(back);
        break;
    }
    return bytes;
}

// The bytes of a plain-text file as text: by a byte-order mark, else UTF-8,
// else Windows-1252; line breaks and spacing kept as they are.
QString decodeText(QByteArray bytes) {
    using namespace TextDecoding;
    if (const std::optional<Charset> marked = charsetFromByteOrderMark(bytes)) {
        const int unit = (*marked == Charset::utf32BigEndian || *marked == Charset::utf32LittleEndian) ? 4
                         : *marked == Charset::utf8                                                    ? 1
                                                                                                       : 2;
        bytes.chop(bytes.size() % unit);  // a unit cut at the size limit
        if (std::optional<QString> text = decodeStrict(bytes, *marked)) {
            if (text->startsWith(QChar(0xFEFF))) text->remove(0, 1);
            return *text;
        }
    }
    if (std::optional<QString> text = decodeStrict(bytes, Charset::utf8)) return *text;
    if (std::optional<QString> text = decodeStrict(bytes, Charset::windowsCP1252)) return *text;
    return decodeUtf8Lossy(bytes);
}

// A picture shown whole, fitted to the widget, centred.
class FittedImage : public QWidget {
public:
    explicit FittedImage(const QImage& image, QWidget* parent = nullptr)
        : QWidget(parent), m_pixmap(QPixmap::fromImage(image)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(64, 64);
    }
    QSize sizeHint() const override { return m_pixmap.size().boundedTo(QSize(720, 720)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fitted into the window, never enlarged beyond its own pixels.
        QSize size = (QSizeF(m_pixmap.size()) / devicePixelRatioF()).toSize();
        if (size.width() > width() || size.height() > height())
            size = size.scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawPixmap(target, m_pixmap);
    }

private:
    QPixmap m_pixmap;
};

struct PdfPage {
    int index = 0;
    QImage image;  // null: the page cannot be drawn
};

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    Theme::setTextStyle(label, TextStyle::Body);
    Theme::setTextColour(label, Colour::Secondary);
    return label;
}

// The area takes the keyboard (to select and scroll), so a screen reader
// names it: by the file's name, as the window's title shows it.
QPlainTextEdit* readOnlyText(const QString& rawText, const QString& name, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly(true);
    edit->setAccessibleName(name);
    // Stacks of combining marks would take the layout seconds.
    const QString text = Graphemes::capMarks(rawText, kMarksPerCharacter);
    // Wrapping one very long line takes Qt's layout minutes (a minified file):
    // such text is shown unwrapped, to scroll sideways.
    qsizetype longest = 0;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    if (longest > kLongestWrappedLine) edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setPlainText(text);
    edit->setFont(Theme::font(TextStyle::Body));
    return edit;
}

// The text takes the keyboard as it appears, so that Page Down and the arrows
// scroll it at once: nothing else in the window takes keys.
void focusText(QWidget* edit) {
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
}

}  // namespace

PreviewWindow* PreviewWindow::instance() { return s_instance.data(); }

PreviewWindow* PreviewWindow::present(const QUrl& fileURL, std::function<void()> onDismiss) {
    if (!s_instance) s_instance = new PreviewWindow();
    PreviewWindow* window = s_instance.data();
    // The window goes over to a new request: the previous one is done.
    if (auto previous = std::exchange(window->m_onDismiss, {})) previous();
    window->m_onDismiss = std::move(onDismiss);
    window->load(fileURL);
    bringToFront(window);
    return window;
}

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // The preview never keeps the application running on its own.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(420, 320);
    resize(kPreferredSize);
    m_layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    Theme::setTextStyle(m_title, TextStyle::Title3);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_layout->addWidget(m_title);
    // Under the content, apart from the document's text: copying the text or
    // reading it aloud does not take the notice for the document's last line.
    m_notice = new QLabel(QLatin1String(kPreviewBeginningNotice), this);
    m_notice->setWordWrap(true);
    Theme::setTextStyle(m_notice, TextStyle::Callout);
    Theme::setTextColour(m_notice, Colour::Secondary);
    m_notice->hide();
    m_layout->addWidget(m_notice);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // The window is never destroyed: a quit stops what it reads, so that the
    // process's end does not wait for it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PreviewWindow::stopWork);
}

PreviewWindow::~PreviewWindow() { stopWork(); }

void PreviewWindow::stopWork() {
    if (m_stop) m_stop->store(true);
    if (m_extractor) std::exchange(m_extractor, {})->stop();
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) placeOnScreen(this, kPreferredSize);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    dismiss();
    event->accept();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    // Reached when the window is not the active one (the shortcut needs that).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::dismiss() {
    ++m_generation;  // late results of the closed file are dropped
    stopWork();      // and its decoding and reading end
    m_pdf.reset();   // with the pages not added yet
    if (auto onDismiss = std::exchange(m_onDismiss, {})) onDismiss();
}

QWidget* PreviewWindow::replaceContent(QWidget* content) {
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = content;
    m_layout->insertWidget(m_layout->indexOf(m_notice), content, 1);
    return content;
}

void PreviewWindow::finishLoading() {
    m_loaded = true;
    Q_EMIT loaded();
}

void PreviewWindow::load(const QUrl& fileURL) {
    ++m_generation;
    stopWork();
    m_stop = std::make_shared<std::atomic_bool>(false);
    m_fileURL = fileURL;
    m_loaded = false;
    m_pages = 0;
    m_pdf.reset();
    m_pdfPagesQueued = false;  // a turn queued for the last file's pages may never come
    m_notice->hide();
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(name);
    m_title->setText(name);

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        m_content = Content::notFound;
        replaceContent(centredLabel(QStringLiteral("File not found"), this));
        finishLoading();
        return;
    }
    const FileType type = FileTypes::from(fileURL);
    if (type == FileType::image) {
        showImage(path);
    } else if (type == FileType::pdf) {
        showPdf(path);
    } else if (isPlainTextKind(type)) {
        showText(path);
    } else {
        showExtractedText();
    }
}

void PreviewWindow::showImage(const QString& path) {
    m_content = Content::image;
    replaceContent(centredLabel(QString(), this));
    const quint64 generation = m_generation;
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    auto* watcher = new QFutureWatcher<QPair<QImage, QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation) return;
        const auto [image, error] = watcher->result();
        if (image.isNull()) {
            replaceContent(centredLabel(QStringLiteral("This picture cannot be shown."), this));
        } else {
            auto* view = new FittedImage(image, this);
            view->setAccessibleName(windowTitle());
            replaceContent(view);
        }
        finishLoading();
    });
    watcher->setFuture(QtConcurrent::task([path, stop] {
                           const ThumbnailSources::Outcome outcome =
                               ThumbnailSources::decodePicture(path, kImageBound, kImageTime, stop.get());
                           return qMakePair(outcome.image, outcome.error);
                       })
                           .onThreadPool(*ThumbnailSources::decodePool())
                           .withPriority(kPreviewPriority)
                           .spawn());
}

// Pages go from the decoding thread to the window through this: the window
// takes them out as it adds them, so each is held once.
struct PreviewWindow::PdfFeed {
    std::mutex mutex;
    std::deque<PdfPage> pages;
    int total = 0;  // none: no readable PDF
    // The window's side, on the GUI thread only.
    int received = 0;    // pages added to the window, drawn or not
    bool ended = false;  // the decoding is over: what is in `pages` is all
    // The line of the last pages in a row that cannot be drawn: one line for all.
    QPointer<QLabel> undrawn;
    int undrawnFrom = 0;
    int undrawnTo = 0;

    void push(PdfPage page) {
        std::lock_guard lock(mutex);
        pages.push_back(std::move(page));
    }
    std::optional<PdfPage> take() {
        std::lock_guard lock(mutex);
        if (pages.empty()) return std::nullopt;
        PdfPage page = std::move(pages.front());
        pages.pop_front();
        return page;
    }
};

void PreviewWindow::showPdf(const QString& path) {
    m_content = Content::pdf;
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(windowTitle());
    auto* pagesWidget = new QWidget(scroll);
    auto* pages = new QVBoxLayout(pagesWidget);
    // Lines span the column, pages are centred in it, all from the top.
    pages->setAlignment(Qt::AlignTop);
    scroll->setWidget(pagesWidget);
    replaceContent(scroll);
    m_pdfPages = pagesWidget;

    const qreal ratio = devicePixelRatioF();
    const int width =
        qMax(320, scroll->viewport()->width() > 100 ? scroll->viewport()->width() - 24 : this->width() - 60);
    const QSize bound(qRound(width * ratio), qRound(width * ratio * 4));
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    const quint64 generation = m_generation;
    const auto feed = std::make_shared<PdfFeed>();
    m_pdf = feed;

    // The watcher only says that pages are waiting; they come through the feed.
    auto* watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this, [this, generation](int, int) {
        if (generation == m_generation) schedulePdfPages();
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, feed] {
        watcher->deleteLater();
        if (generation != m_generation) return;
        feed->ended = true;
        schedulePdfPages();
    });
    watcher->setFuture(QtConcurrent::task([path, bound, stop, feed](QPromise<int>& promise) {
                           // Why the drawing ended early matters not: the pages
                           // missing are counted in the window.
                           ThumbnailSources::pdfPages(
                               path, bound, 0, kPdfPages, kPdfPixelBudget,
                               std::chrono::milliseconds(kPdfMilliseconds),
                               [&](int count) {
                                   std::lock_guard lock(feed->mutex);
                                   feed->total = count;
                                   return true;
                               },
                               [&](int index, const QImage& image) {
                                   if (stop->load() || promise.isCanceled()) return false;
                                   feed->push(PdfPage{index, image});
                                   promise.addResult(index);
                                   return true;
                               },
                               stop.get());
                       })
                           .onThreadPool(*ThumbnailSources::decodePool())
                           .withPriority(kPreviewPriority)
                           .spawn());
}

void PreviewWindow::schedulePdfPages() {
    if (m_pdfPagesQueued || !m_pdfPages) return;
    m_pdfPagesQueued = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, m_pdfPages, [this, generation] {
        m_pdfPagesQueued = false;
        if (generation == m_generation) addPdfPages();
    });
}

void PreviewWindow::addPdfPages() {
    if (!m_pdf || !m_pdfPages) return;
    auto* pages = static_cast<QVBoxLayout*>(m_pdfPages->layout());
    const qreal ratio = devicePixelRatioF();
    QElapsedTimer slice;
    slice.start();
    while (std::optional<PdfPage> page = m_pdf->take()) {
        ++m_pdf->received;
        if (page->image.isNull()) {
            if (m_pdf->undrawn && page->index == m_pdf->undrawnTo + 1) {
                m_pdf->undrawnTo = page->index;
                m_pdf->undrawn->setText(QStringLiteral("Pages %1 to %2 cannot be shown.")
                                            .arg(m_pdf->undrawnFrom + 1)
                                            .arg(m_pdf->undrawnTo + 1));
            } else {
                m_pdf->undrawnFrom = m_pdf->undrawnTo = page->index;
                m_pdf->undrawn =
                    centredLabel(QStringLiteral("Page %1 cannot be shown.").arg(page->index + 1), m_pdfPages);
                pages->addWidget(m_pdf->undrawn);
            }
        } else {
            m_pdf->undrawn = nullptr;
            QPixmap pixmap = QPixmap::fromImage(std::move(page->image));
            pixmap.setDevicePixelRatio(ratio);
            auto* label = new QLabel(m_pdfPages);
            label->setPixmap(pixmap);
            label->setAccessibleName(QStringLiteral("Page %1").arg(page->index + 1));
            pages->addWidget(label, 0, Qt::AlignHCenter);
            ++m_pages;
        }
        // The rest waits for the next turn: events, Escape included, go first.
        if (slice.elapsed() >= kPageSliceMilliseconds) {
            schedulePdfPages();
            return;
        }
    }
    if (!m_pdf->ended) return;
    if (m_pdf->total <= 0) {
        pages->addWidget(centredLabel(QStringLiteral("This PDF document cannot be shown."), m_pdfPages));
    } else if (const int leftOut = m_pdf->total - m_pdf->received; leftOut > 0) {
        pages->addWidget(centredLabel(tr("%Ln page(s) are not shown.", nullptr, leftOut), m_pdfPages));
        // Pages shown and then left out: what is shown is the beginning.
        m_notice->setVisible(m_pdf->received > 0);
    }
    m_pdf.reset();
    finishLoading();
}

void PreviewWindow::showText(const QString& path) {
    m_content = Content::text;
    replaceContent(centredLabel(QString(), this));
    const quint64 generation = m_generation;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation) return;
        QString text = watcher->result();
        m_notice->setVisible(takePreviewBeginningNotice(text));
        focusText(replaceContent(readOnlyText(text, windowTitle(), this)));
        finishLoading();
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path] {
        const std::optional<RegularFile> file = RegularFile::open(path);
        if (!file) return QString();
        std::optional<QByteArray> bytes = file->read(0, kTextBytes + 1);
        if (!bytes) return QString();
        if (bytes->size() <= kTextBytes) return decodeText(*bytes);
        return previewBeginning(decodeText(withoutCutCharacter(bytes->first(kTextBytes))), -1, true);
    }));
}

void PreviewWindow::showExtractedText() {
    m_content = Content::extractedText;
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(body);
    picture->setFixedSize(ThumbnailSources::kThumbnailPixels / 2 + 16,
                          ThumbnailSources::kThumbnailPixels / 2 + 16);
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* waiting = centredLabel(QString(), body);
    column->addWidget(waiting, 1);
    replaceContent(body);
    m_extractor = std::make_shared<FileContentExtractor>();

    const QUrl url = m_fileURL;
    const quint64 generation = m_generation;
    QPointer<PreviewWindow> self(this);
    QPointer<QWidget> bodyGuard(body);
    auto fill = [](const QPointer<PreviewWindow>& selfRef, const QPointer<QWidget>& bodyRef, QLabel* picture,
                   QLabel* waiting, QVBoxLayout* column, const QUrl& urlRef, quint64 generation,
                   const std::shared_ptr<FileContentExtractor>& extractorRef) -> QCoro::Task<> {
        // Copied before the first suspension: the arguments die with the caller.
        const QPointer<PreviewWindow> self = selfRef;
        const QPointer<QWidget> body = bodyRef;
        const QUrl url = urlRef;
        const std::shared_ptr<FileContentExtractor> extractor = extractorRef;
        ThumbnailGenerator& generator = ThumbnailGenerator::shared();
        auto asking = generator.generateThumbnail(url, FileTypes::from(url));
        QImage image = co_await std::move(asking);
        if (image.isNull()) {
            auto askingIcon = generator.generateSystemIcon(url);
            image = co_await std::move(askingIcon);
        }
        if (!self || !body || self->m_generation != generation) co_return;
        if (!image.isNull()) {
            QPixmap pixmap = QPixmap::fromImage(image);
            pixmap.setDevicePixelRatio(qreal(image.width()) / qMax(1, ThumbnailSources::kThumbnailPixels / 2));
            picture->setPixmap(pixmap);
        }
        const FileItem file(url);
        auto extracting = extractor->extractPreviewText(file);
        QString text = co_await std::move(extracting);
        if (!self || !body || self->m_generation != generation) co_return;
        column->removeWidget(waiting);
        waiting->deleteLater();
        const bool cut = takePreviewBeginningNotice(text);
        self->m_notice->setVisible(cut);
        // A reading stopped before any text leaves only the "…".
        if ((cut ? text.chopped(1) : text).trimmed().isEmpty()) {
            column->addWidget(centredLabel(QStringLiteral("No text could be read from this file."), body), 1);
        } else {
            QPlainTextEdit* edit = readOnlyText(text, self->windowTitle(), body);
            column->addWidget(edit, 1);
            focusText(edit);
        }
        self->finishLoading();
    };
    auto task = fill(self, bodyGuard, picture, waiting, column, url, generation, m_extractor);
}

}  // namespace sorvane::ui
