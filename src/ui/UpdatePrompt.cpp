/*
 * Shows the outcome of an update check as a dialog and, for a newer release, offers its download
 * page. The constructor fills the dialog once, choosing headline, message and buttons by the
 * result's kind. present() creates it and brings it to the front, and showEvent() places it on the
 * screen. Pages open through one process-wide function that setOpenURL() can replace.
 */
#include "ui/UpdatePrompt.h"

#include "ui/Theme.h"
#include "ui/WindowFront.h"
#include "ui/WindowPlacement.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace sorvane::ui {

namespace {

// Returned by reference, so setOpenURL() replaces the very object the click handler calls. The
// handler fetches it at click time, so a replacement also reaches prompts already open.
std::function<bool(const QUrl&)>& openURL() {
    static std::function<bool(const QUrl&)> open = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return open;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // By default QLabel guesses the format and could render markup found in an error or version
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

void UpdatePrompt::setOpenURL(std::function<bool(const QUrl&)> open) {
    // An empty function restores the desktop's opener, since calling an empty std::function would
    // throw.
    openURL() = open ? std::move(open) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

UpdatePrompt::UpdatePrompt(const UpdateCheckResult& result, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Software Update"));
    auto* layout = new QVBoxLayout(this);
    auto* headline = wrappedLabel(QString(), this);
    Theme::setTextStyle(headline, TextStyle::Headline);
    layout->addWidget(headline);
    auto* buttons = new QDialogButtonBox(this);

    using Kind = UpdateCheckResult::Kind;
    switch (result.kind) {
    case Kind::upToDate:
        headline->setText(tr("You're up to date!"));
        layout->addWidget(wrappedLabel(
            tr("Sorvane %1 is currently the newest version available.").arg(result.currentVersion), this));
        buttons->addButton(QDialogButtonBox::Ok);
        break;
    case Kind::noFeed:
        headline->setText(tr("Update checks are not available"));
        layout->addWidget(wrappedLabel(tr("This build of Sorvane has no update feed."), this));
        buttons->addButton(QDialogButtonBox::Ok);
        break;
    case Kind::failed:
        headline->setText(tr("Update check failed"));
        layout->addWidget(wrappedLabel(result.error, this));
        buttons->addButton(QDialogButtonBox::Ok);
        break;
    case Kind::updateAvailable: {
        headline->setText(tr("A new version of Sorvane is available!"));
        // One arg() call fills both places at once, so a "%2" inside the release's version is not
        // replaced by the current version.
        layout->addWidget(wrappedLabel(
            tr("Sorvane %1 is now available. You have %2.").arg(result.release.version, result.currentVersion),
            this));
        // The feed's markup is never laid out: its notes are shown as plain text.
        const QString notes = Appcast::plainReleaseNotes(result.release.releaseNotes);
        if (!notes.isEmpty()) {
            auto* title = wrappedLabel(tr("Release Notes:"), this);
            Theme::setTextStyle(title, TextStyle::Subheadline, Weight::Semibold);
            layout->addWidget(title);
            auto* text = new QPlainTextEdit(notes, this);
            text->setReadOnly(true);
            text->setAccessibleName(tr("Release Notes"));
            text->setMinimumSize(420, 160);
            layout->addWidget(text, 1);
        }
        QPushButton* open = buttons->addButton(tr("Open Download Page"), QDialogButtonBox::AcceptRole);
        open->setDefault(true);
        buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
        // Copied into the handler, because the result is only a reference and may be gone by the
        // click.
        const QUrl page = result.release.downloadPage;
        connect(open, &QPushButton::clicked, this, [page] {
            // The feed only lists https pages; the browser opens it, nothing here downloads.
            if (page.scheme() == QLatin1String("https")) openURL()(page);
        });
        break;
    }
    }
    // Texts keep to the top; only the release notes take extra room.
    if (result.kind != Kind::updateAvailable) layout->addStretch(1);
    // Ok and the download button both have the accept role, so either closes the dialog as
    // accepted; Later closes it as rejected.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

void UpdatePrompt::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);  // sized to its content by now
    // A spontaneous event comes from the window system, such as on restoring a minimised window,
    // and must not move the window again.
    if (!event->spontaneous()) placeOnScreen(this, size());
}

UpdatePrompt* UpdatePrompt::present(const UpdateCheckResult& result, QWidget* parent) {
    auto* prompt = new UpdatePrompt(result, parent);
    // The prompt deletes itself on closing, so the returned pointer is valid only until then.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    bringToFront(prompt);
    return prompt;
}

}  // namespace sorvane::ui
