#pragma once

#include <QWidget>

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

class DropZoneView;
class FileListView;
class TitleBannerView;

// The root view of the main window. While no file is listed it shows the
// title banner above the drop zone; otherwise the file list.
class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(AppState& state, QWidget* parent = nullptr);

    TitleBannerView* banner() const { return m_banner; }
    DropZoneView* dropZone() const { return m_dropZone; }
    FileListView* fileList() const { return m_fileList; }
    // Whether the empty face (banner and drop zone) is the one shown.
    bool showsEmptyFace() const;

private:
    void syncFace();

    AppState& m_state;
    TitleBannerView* m_banner = nullptr;
    DropZoneView* m_dropZone = nullptr;
    FileListView* m_fileList = nullptr;
};

}  // namespace sorvane::ui
