#pragma once

#include <QObject>

class QSocketNotifier;

namespace sorvane {

// Turns the signals by which a session or a terminal asks a program to end
// (SIGTERM, SIGINT, SIGHUP) into the Qt signal `received`, emitted once, for
// the first of them, on the thread that created the object, so that the
// program can quit in order instead of dying. The handler only writes the
// signal's number to a pipe; the rest runs in the event loop. A second signal
// of the same kind, once the first has been taken, ends the process as it
// would without this object: a program stuck while quitting can still be
// ended. A signal that was ignored when the object was made (nohup, a
// background job of a script) is left ignored. One object at a time;
// destroying it puts back each signal's action from before.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be set up (the signals then keep their
    // action).
    bool isInstalled() const { return installed_; }

    // Whether one of the signals has come (set in the handler itself, before
    // `received` can be emitted): from that moment the program is quitting,
    // and work that the event loop runs before the quit's turn can tell.
    static bool arrived();

    // "SIGTERM", "SIGINT", "SIGHUP", else the number.
    static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool emitted_ = false;
};

}  // namespace sorvane
