#pragma once

#include "model/StructuredLogger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace sorvane::test {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at a fresh
// folder for the lifetime of the object and restores them afterwards. HOME is
// not under /tmp, which path checks treat as a system folder.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString home() const;
    QString dataHome() const;    // $XDG_DATA_HOME
    QString configHome() const;  // $XDG_CONFIG_HOME
    QString appDataDir() const;  // $XDG_DATA_HOME/<app id>

private:
    QString root_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

// Collects every log line written while it is alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;

private:
    std::shared_ptr<QStringList> lines_;
    LogSink previous_;
};

QString fixturePath(const QString& relative);

// The processor time the calling thread has used, in milliseconds: what it
// did, whatever the machine's load.
qint64 threadMilliseconds();

// The processor time of the children the process `pid` has reaped, in
// seconds: a child that ran out of its processor time is measured in that
// time, which a busy machine does not stretch as it stretches the wall clock.
// -1 when it cannot be read.
double reapedChildrenSeconds(int pid);

// The processor time, in seconds, of the children that this process's child
// helpers `name` (their command name's start, as /proc gives it) have
// reaped: what their pictures cost there, whatever the machine's load. Waits
// until each has reaped its last one; -1 when no such helper runs.
double helperReapedSeconds(const QByteArray& name);

// A PDF of these objects (the first the catalog), with its cross-reference table.
QByteArray pdfOf(const QList<QByteArray>& objects);

}  // namespace sorvane::test
