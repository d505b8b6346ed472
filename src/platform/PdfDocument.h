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

    // The one route of the library's messages to the sink, whichever of its
    // interfaces reports them: poppler has a single process-wide message
    // hook, which its Qt interface takes over while it holds a document, so
    // that interface's hook must come here too. A message counts against the
    // document being worked on on the calling thread.
    static void routeLibraryMessage(const QString& message);

    // Poppler's messages counted for one document so far (kept or dropped).
    struct MessageBudget {
        int seen = 0;
    };

    // Gives a document opened through another interface of the library (the
    // pages drawn for a thumbnail or the preview) its own allowance while the
    // scope lives on this thread; its end says how many were dropped.
    class MessageScope {
    public:
        MessageScope();
        ~MessageScope();
        MessageScope(const MessageScope&) = delete;
        MessageScope& operator=(const MessageScope&) = delete;

    private:
        MessageBudget budget_;
        MessageBudget* saved_;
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
