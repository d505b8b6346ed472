#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

// The large drop target of the empty window, with "Select Files" (the file
// picker) and "Manage Categories" (the settings window).
class DropZoneView : public QWidget {
    Q_OBJECT

public:
    explicit DropZoneView(AppState& state, QWidget* parent = nullptr);

    QPushButton* selectFilesButton() const { return m_select; }
    QPushButton* manageCategoriesButton() const { return m_manage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    AppState& m_state;
    QPushButton* m_select = nullptr;
    QPushButton* m_manage = nullptr;
};

}  // namespace sorvane::ui
