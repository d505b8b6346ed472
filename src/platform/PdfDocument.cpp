#include "platform/PdfDocument.h"

#include "platform/RegularFile.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>

namespace sorvane {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

PdfDocument::MessageSink& sink() {
    // Never destroyed: pages may be read on other threads while the process exits.
    static auto* instance = new PdfDocument::MessageSink();
    return *instance;
}

void deliver(const QString& line) {
    std::lock_guard lock(sinkMutex());
    if (sink()) sink()(line);
}

// Poppler calls its message function on the thread doing the work: the
// document being worked on there is known through this, so one damaged file
// cannot flood the log.
thread_local PdfDocument::MessageBudget* currentBudget = nullptr;

class BudgetScope {
public:
    explicit BudgetScope(PdfDocument::MessageBudget* budget) : saved_(currentBudget) { currentBudget = budget; }
    ~BudgetScope() { currentBudget = saved_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    PdfDocument::MessageBudget* saved_;
};

void routePopplerMessage(const std::string& message, void*) {
    PdfDocument::routeLibraryMessage(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

void reportDropped(const PdfDocument::MessageBudget& budget) {
    const int dropped = budget.seen - PdfDocument::kMaxLibraryMessagesPerDocument;
    if (dropped <= 0) return;
    deliver(QStringLiteral("PDF library: %1 more message%2 for this document dropped")
                .arg(dropped)
                .arg(dropped == 1 ? QString() : QStringLiteral("s")));
}

void installPopplerLogging() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(routePopplerMessage, nullptr); });
}

QString toQString(const poppler::ustring& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

}  // namespace

void PdfDocument::setMessageSink(MessageSink newSink) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

void PdfDocument::routeLibraryMessage(const QString& message) {
    if (currentBudget && ++currentBudget->seen > kMaxLibraryMessagesPerDocument) return;
    deliver(QStringLiteral("PDF library: ") + message.trimmed());
}

PdfDocument::PdfDocument(std::unique_ptr<poppler::document> document, MessageBudget budget)
    : document_(std::move(document)), budget_(budget) {}

PdfDocument::~PdfDocument() {
    {
        BudgetScope scope(&budget_);
        document_.reset();
    }
    reportDropped(budget_);
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path, QString* error) {
    installPopplerLogging();
    const std::optional<RegularFile> file = RegularFile::open(path, error);
    if (!file) return nullptr;
    MessageBudget budget;
    std::unique_ptr<poppler::document> document;
    {
        BudgetScope scope(&budget);
        // Through the open descriptor: poppler reads the file that was checked.
        const QByteArray native = QFile::encodeName(file->descriptorPath());
        document.reset(poppler::document::load_from_file(native.toStdString()));
        if (document && document->is_locked()) {
            document.reset();
            if (error) *error = QStringLiteral("Failed to load PDF");
        } else if (!document && error) {
            *error = QStringLiteral("Failed to load PDF");
        }
    }
    if (!document) {
        reportDropped(budget);
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(document), budget));
}

int PdfDocument::pageCount() const {
    // The page tree is read on first asking, and a damaged one complains as
    // much as any page.
    BudgetScope scope(&budget_);
    return document_->pages();
}

std::optional<QString> PdfDocument::pageText(int index) const {
    BudgetScope scope(&budget_);
    if (index < 0 || index >= document_->pages()) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) return std::nullopt;
    // Reading order, as a reader would follow the columns: neither the raw
    // content-stream order nor the physical layout with its padding spaces.
    return toQString(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
}

}  // namespace sorvane
