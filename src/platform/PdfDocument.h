#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace poppler {
class document;
}

namespace sorvane {

// An open PDF document (poppler). Poppler's own warnings and errors never go
// to the console: they go to the message sink, at most
// kMaxLibraryMessagesPerDocument per document, and when the document is
// closed one more line says how many were dropped.
class PdfDocument {
public:
    // Receives poppler's messages as "PDF library: <message>" lines.
    using MessageSink = std::function<void(const QString& line)>;
    static constexpr int kMaxLibraryMessagesPerDocument = 5;

    // Replaces the sink (thread-safe); an empty sink drops the messages.
    static void setMessageSink(MessageSink sink);

    // The one route of the library's messages to the sink: poppler has a
    // single process-wide message hook, and nothing else in this process may
    // take it (pages drawn for thumbnails and the preview are drawn in the
    // decoder helper). A message counts against the document being worked on
    // on the calling thread.
    static void routeLibraryMessage(const QString& message);

    // Poppler's messages counted for one document so far (kept or dropped).
    struct MessageBudget {
        int seen = 0;
    };

    // Absent when the file is no regular file, cannot be opened as a PDF or
    // is locked by a password; error (when given) then says why.
    static std::unique_ptr<PdfDocument> open(const QString& path, QString* error = nullptr);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const;
    // The page's text in reading order; absent for an index the document
    // cannot supply. A page without a text layer gives the empty text.
    std::optional<QString> pageText(int index) const;

private:
    explicit PdfDocument(std::unique_ptr<poppler::document> document, MessageBudget budget);
    std::unique_ptr<poppler::document> document_;
    mutable MessageBudget budget_;
};

}  // namespace sorvane
