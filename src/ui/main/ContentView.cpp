#include "ui/main/ContentView.h"

#include "app/AppState.h"
#include "ui/KeyboardFocus.h"
#include "ui/main/DropZoneView.h"
#include "ui/main/FileListView.h"
#include "ui/main/TitleBannerView.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane::ui {

ContentView::ContentView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setContentsMargins(16, 16, 16, 16);

    m_banner = new TitleBannerView(this);
    m_dropZone = new DropZoneView(state, this);
    m_fileList = new FileListView(state, this);
    layout->addWidget(m_banner);
    layout->addWidget(m_dropZone, 1);
    layout->addWidget(m_fileList, 1);
    // The list is never taller than its limit; the rest stays empty below it.
    layout->addStretch(0);

    connect(&m_state, &AppState::selectedFilesChanged, this, &ContentView::syncFace);
    syncFace();
}

bool ContentView::showsEmptyFace() const { return !m_dropZone->isHidden(); }

void ContentView::syncFace() {
    const bool empty = m_state.selectedFiles().isEmpty();
    m_banner->setVisible(empty);
    m_dropZone->setVisible(empty);
    m_fileList->setVisible(!empty);
    // Back to the empty window (the list cleared): keys go on from the
    // button that lists files again.
    if (empty) takeLostFocus(m_dropZone->selectFilesButton());
}

}  // namespace sorvane::ui
