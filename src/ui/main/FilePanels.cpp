#include "ui/main/FilePanels.h"

#include "model/FileType.h"
#include "ui/WindowFront.h"

#include <QFileDialog>

namespace sorvane::ui {

FilePanels::FilePanels(QWidget* parent) : m_parent(parent) {}

QString FilePanels::supportedNameFilter() {
    QStringList patterns;
    for (const auto& entry : FileTypes::supportedContentTypes()) {
        for (const QString& pattern : entry.patterns) {
            if (!patterns.contains(pattern)) patterns << pattern;
        }
    }
    return QObject::tr("Supported files") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

namespace {

QFileDialog* newPanel(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    // Qt's own dialog: reachable by assistive technologies, with our texts.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    return dialog;
}

}  // namespace

QFileDialog* FilePanels::createFilePickerPanel(QWidget* parent) {
    QFileDialog* dialog = newPanel(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // No new folders from the file picker.
    dialog->setOption(QFileDialog::ReadOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Add"));
    dialog->setNameFilter(supportedNameFilter());
    return dialog;
}

QFileDialog* FilePanels::createFolderPickerPanel(QWidget* parent) {
    QFileDialog* dialog = newPanel(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Select"));
    // Linux dialogs have no message line: the title carries it.
    dialog->setWindowTitle(QObject::tr("Select a destination folder"));
    return dialog;
}

void FilePanels::chooseFiles(Completion completion) {
    present(createFilePickerPanel(m_parent), std::move(completion));
}

void FilePanels::chooseFolder(Completion completion) {
    present(createFolderPickerPanel(m_parent), std::move(completion));
}

void FilePanels::present(QFileDialog* dialog, Completion completion) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The window stays usable while a panel is open; the choice arrives with
    // the panel's answer, and a cancelled panel answers nothing.
    dialog->setWindowModality(Qt::NonModal);
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, completion = std::move(completion)] {
        QList<QUrl> urls;
        for (const QUrl& url : dialog->selectedUrls()) {
            if (url.isLocalFile()) urls << url;
        }
        if (completion) completion(urls);
    });
    bringToFront(dialog);
}

}  // namespace sorvane::ui
