#include "ui/main/MainWindow.h"

#include "app/AppState.h"
#include "ui/WindowPlacement.h"
#include "ui/main/ContentView.h"
#include "ui/main/FilePanels.h"
#include "ui/settings/SettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>

namespace sorvane::ui {
namespace {

// The size the window opens at where the screen has room for it.
const QSize kOpeningSize(1000, 720);

// What the views' colours depend on.
QString paletteKey() {
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).name(QColor::HexArgb) +
           palette.color(QPalette::WindowText).name(QColor::HexArgb) +
           palette.color(QPalette::Highlight).name(QColor::HexArgb);
}

// A message box that opens on the screen like the other windows.
class PlacedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // takes its size
        if (!event->spontaneous()) placeOnScreen(this, size());
    }
};

}  // namespace

MainWindow::MainWindow(AppState& state, QWidget* parent)
    : QMainWindow(parent), m_state(state), m_panels(std::make_unique<FilePanels>(this)) {
    setWindowTitle(QStringLiteral("Sorvane"));
    setMinimumSize(800, 600);
    resize(kOpeningSize);
    m_state.setPanelProvider(m_panels.get());

    m_builtPalette = paletteKey();
    m_content = new ContentView(state, this);
    setCentralWidget(m_content);
    buildMenus();
}

MainWindow::~MainWindow() {
    // The state object outlives the window: it must not call a dead panel.
    m_state.setPanelProvider(nullptr);
}

void MainWindow::setUpdateCheckHandler(std::function<void()> handler) { m_updateCheck = std::move(handler); }

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* settings = file->addAction(tr("Settings..."));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] { SettingsWindow::present(m_state); });
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        Q_EMIT quitting();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("About Sorvane"));
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
    QAction* updates = help->addAction(tr("Check for Updates..."));
    connect(updates, &QAction::triggered, this, &MainWindow::checkForUpdates);
}

void MainWindow::checkForUpdates() {
    if (m_updateCheck) {
        m_updateCheck();
        return;
    }
    PlacedMessageBox box(QMessageBox::Information, tr("Check for Updates"),
                         tr("Update checks are not set up in this build."), QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showAbout() {
    // What QMessageBox::about shows: the text beside the window's icon, and OK.
    auto* box = new PlacedMessageBox(QMessageBox::Information, tr("About Sorvane"),
                                     tr("<b>Sorvane</b> %1<br>Files your documents into folders by what they "
                                        "contain, entirely on this computer.")
                                         .arg(QCoreApplication::applicationVersion().toHtmlEscaped()),
                                     QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(box->windowIcon().pixmap(QSize(64, 64), box->devicePixelRatio()));
    box->exec();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_centred && !event->spontaneous()) {
        m_centred = true;
        placeOnScreen(this, kOpeningSize);
    }
    Q_EMIT shown();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The desktop switched between light and dark: the views take their
    // colours when they are built, so build them anew. Everything they show
    // lives in the state object.
    const bool paletteEvent =
        event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange;
    if (paletteEvent && m_content != nullptr && m_builtPalette != paletteKey()) {
        m_builtPalette = paletteKey();
        m_content = new ContentView(m_state, this);
        setCentralWidget(m_content);  // the old view goes later
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // On Linux closing the main window ends the program, also while the
    // settings window is still open.
    if (event->isAccepted()) {
        Q_EMIT quitting();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

}  // namespace sorvane::ui
