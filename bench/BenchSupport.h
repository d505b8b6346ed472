#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// Small pieces shared by the bench commands.
namespace sorvane::bench {

double elapsedMs(const QElapsedTimer& timer);
double median(std::vector<double> values);
// Runs once() `runs` times and returns the median of the times in ms.
double medianMs(int runs, const std::function<void()>& once);
// Resident memory of this process in KiB (VmRSS), -1 when unknown.
qint64 residentKiB();

// JSON pieces for the hand-written contract lines, whose key order and
// spacing are fixed. Numbers never depend on the locale.
QByteArray jsonString(const QString& text);
QByteArray jsonNumber(double value);  // shortest text of the double; null if not finite
QByteArray jsonNumber(float value);   // shortest text of the float; null if not finite

// Log lines go to standard error, where the user of the tool sees them.
void logToStandardError();
// Outside an installed tree, use the checkout's resources/ for the model.
void useCheckoutResourcesIfNeeded();

// Points HOME and the XDG folders at a scratch folder for its lifetime, so a
// benchmark never reads or writes the user's own files.
class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

}  // namespace sorvane::bench
