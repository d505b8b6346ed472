#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace sorvane {
class FileContentExtractor;
}

namespace sorvane::ui {

// The in-app preview of a listed file: one non-modal window, reused for every
// file. A picture is shown whole and fitted to the window; a PDF as its pages
// (at most kPdfPages, within a pixel budget and a time limit, then one line
// saying how many are not shown), drawn in the background and added to the
// window a few at a time, scrollable; the plain-text
// kinds as read-only text (their first 1 MB); every other document as the text
// Sorvane extracts from it, under the file's thumbnail or icon. A preview cut
// short says so in a line of its own under the content. A file that is not
// there shows "File not found". Escape or the window's close button closes it.
class PreviewWindow : public QWidget {
    Q_OBJECT

public:
    enum class Content { none, notFound, image, pdf, text, extractedText };

    // Shows the one preview window with the file (creating the window on first
    // use) and raises it. `onDismiss` runs once, when the window is closed or
    // when another call takes the window over for another file.
    static PreviewWindow* present(const QUrl& fileURL, std::function<void()> onDismiss = {});
    // The window, when it has been created.
    static PreviewWindow* instance();

    QUrl fileURL() const { return m_fileURL; }
    Content content() const { return m_content; }
    // True once the content has been loaded (PDF: every page it will show).
    bool isLoaded() const { return m_loaded; }
    // PDF: the number of pages shown so far.
    int pageCount() const { return m_pages; }

    // Longest time, in ms, that drawing the pages of one PDF may take; the
    // pages after it are left out with a note.
    static constexpr int kPdfMilliseconds = 20000;
    // Most pages of a PDF shown, drawn or not; the rest are left out with a note.
    static constexpr int kPdfPages = 200;
    // The pages of a PDF together hold at most this many pixels (4 bytes each).
    static constexpr qint64 kPdfPixelBudget = qint64(64) * 1024 * 1024;
    // Most bytes of a plain-text file shown; under a longer one a line says
    // that the preview shows its beginning.
    static constexpr qint64 kTextBytes = 1024 * 1024;

Q_SIGNALS:
    // The content of the current file is complete.
    void loaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    void load(const QUrl& fileURL);
    void dismiss();
    // Stops the decoding and the reading of the file shown.
    void stopWork();
    void finishLoading();
    QWidget* replaceContent(QWidget* content);
    void showImage(const QString& path);
    void showPdf(const QString& path);
    // Adds the PDF's pages drawn so far, for a short while at a time.
    void schedulePdfPages();
    void addPdfPages();
    void showText(const QString& path);
    void showExtractedText();

    QUrl m_fileURL;
    Content m_content = Content::none;
    bool m_loaded = false;
    int m_pages = 0;
    quint64 m_generation = 0;
    std::function<void()> m_onDismiss;
    QLabel* m_title = nullptr;
    // "The preview shows the beginning of this document.", shown under a
    // preview that a limit, a bound or a stop cut short.
    QLabel* m_notice = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
    // The reading of the file shown, one per file: stopped with it, it lives
    // on until its last reading ends, without holding the window.
    std::shared_ptr<FileContentExtractor> m_extractor;
    // Set to stop the decoding for a file that is no longer shown.
    std::shared_ptr<std::atomic_bool> m_stop;
    // The PDF's pages on their way from the decoding thread.
    struct PdfFeed;
    std::shared_ptr<PdfFeed> m_pdf;
    QPointer<QWidget> m_pdfPages;
    bool m_pdfPagesQueued = false;
};

}  // namespace sorvane::ui
