#include "ui/main/FilePanels.h"

#include "model/FileType.h"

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

QFileDialog* FilePanels::createFilePickerPanel(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // No new folders from the file picker.
    dialog->setOption(QFileDialog::ReadOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Add"));
    dialog->setNameFilter(supportedNameFilter());
    return dialog;
}

QFileDialog* FilePanels::createFolderPickerPanel(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Select"));
    // Linux dialogs have no message line: the title carries it.
    dialog->setWindowTitle(QObject::tr("Select a destination folder"));
    return dialog;
}

void FilePanels::chooseFiles(Completion completion) {
    open(createFilePickerPanel(m_parent), std::move(completion));
}

void FilePanels::chooseFolder(Completion completion) {
    open(createFolderPickerPanel(m_parent), std::move(completion));
}

void FilePanels::open(QFileDialog* dialog, Completion completion) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, completion = std::move(completion)] {
        QList<QUrl> urls;
        for (const QUrl& url : dialog->selectedUrls()) {
            if (url.isLocalFile()) urls << url;
        }
        if (completion) completion(urls);
    });
    dialog->open();
}

}  // namespace sorvane::ui
