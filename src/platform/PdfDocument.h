#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace poppler {
class document;
}

namespace sorvane {

// An open PDF document (poppler). Poppler's own warnings and errors go to
// the structured log, never to the console.
class PdfDocument {
public:
    // Absent when the file cannot be opened as a PDF or is locked by a
    // password.
    static std::unique_ptr<PdfDocument> open(const QString& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const;
    // The page's text in reading order; absent for an index the document
    // cannot supply. A page without a text layer gives the empty text.
    std::optional<QString> pageText(int index) const;

private:
    explicit PdfDocument(poppler::document* document);
    std::unique_ptr<poppler::document> document_;
};

}  // namespace sorvane
