#pragma once

#include "app/UpdateCheck.h"

#include <QObject>

namespace sorvane {

// Update checking, started with the program. It only ever reads the update
// feed: it never downloads or runs anything; a newer release is offered as a
// page to open in the browser.
class Updater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // At the program's start: checks in the background when a check is due.
    virtual void start() = 0;
    // "Check for Updates...": checks at once; the answer is always reported.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    // One check ended. requestedByUser: the answer is to be shown whatever
    // it is; otherwise only a newer release is worth telling.
    void checked(const sorvane::UpdateCheckResult& result, bool requestedByUser);
};

}  // namespace sorvane
