// A drag source for the end-to-end tests: a small window that starts a drag
// of the files named on its command line (as file URLs, offered as a copy)
// when the pointer moves over it with the button held. It prints "ready" once
// shown and "dropped <action>" when the drag ends; it stays a while longer,
// since the target reads the files' data from it after the drop.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || m_started) return;
        m_started = true;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %d\n", static_cast<int>(action));
        std::fflush(stdout);
        QTimer::singleShot(30000, qApp, &QApplication::quit);
    }

    void showEvent(QShowEvent*) override {
        QTimer::singleShot(100, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }

private:
    QList<QUrl> m_urls;
    bool m_started = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString& path : QApplication::arguments().mid(1)) urls << QUrl::fromLocalFile(path);
    DragSource source(urls);
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(0, 0, 120, 120);
    source.show();
    return QApplication::exec();
}
