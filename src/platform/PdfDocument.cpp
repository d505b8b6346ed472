#include "platform/PdfDocument.h"

#include "model/StructuredLogger.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>

namespace sorvane {

namespace {

void routePopplerMessage(const std::string& message, void*) {
    const QString text = QString::fromUtf8(message.data(), qsizetype(message.size())).trimmed();
    StructuredLogger::logError([text] { return QStringLiteral("PDF library: ") + text; },
                               LogCategory::system);
}

void installPopplerLogging() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(routePopplerMessage, nullptr); });
}

QString toQString(const poppler::ustring& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

}  // namespace

PdfDocument::PdfDocument(poppler::document* document) : document_(document) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path) {
    installPopplerLogging();
    const QByteArray native = QFile::encodeName(path);
    poppler::document* document = poppler::document::load_from_file(native.toStdString());
    if (!document) return nullptr;
    if (document->is_locked()) {
        delete document;
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(new PdfDocument(document));
}

int PdfDocument::pageCount() const { return document_->pages(); }

std::optional<QString> PdfDocument::pageText(int index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) return std::nullopt;
    // Reading order, as a reader would follow the columns: neither the raw
    // content-stream order nor the physical layout with its padding spaces.
    return toQString(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
}

}  // namespace sorvane
