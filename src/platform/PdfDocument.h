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

    // Poppler's messages counted for this document so far (kept or dropped).
    struct MessageBudget {
        int seen = 0;
    };

private:
    explicit PdfDocument(std::unique_ptr<poppler::document> document, MessageBudget budget);
    std::unique_ptr<poppler::document> document_;
    mutable MessageBudget budget_;
};

}  // namespace sorvane
