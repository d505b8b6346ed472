#pragma once

#include "app/PanelProvider.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace sorvane::ui {

// The two open panels of the main window: the file picker behind "Select
// Files" and "Add More Files", and the folder picker of a row's custom folder.
// Each call builds a new dialog, shows it without blocking and answers its
// completion only when the user confirms.
class FilePanels : public PanelProvider {
public:
    explicit FilePanels(QWidget* parent);

    void chooseFiles(Completion completion) override;
    void chooseFolder(Completion completion) override;

    // The configured dialogs, not shown (tests look at their settings).
    static QFileDialog* createFilePickerPanel(QWidget* parent);
    static QFileDialog* createFolderPickerPanel(QWidget* parent);
    // The file picker's one filter: every extension the intake accepts.
    static QString supportedNameFilter();

private:
    void present(QFileDialog* dialog, Completion completion);

    QPointer<QWidget> m_parent;
};

}  // namespace sorvane::ui
