#include "model/QuitWork.h"

#include "model/CategoryCacheManager.h"
#include "model/CategoryStore.h"
#include "platform/ReadingStop.h"

#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>

namespace sorvane::QuitWork {

bool finish(std::chrono::milliseconds limit) {
    ReadingStop::request();
    const QDeadlineTimer deadline(limit);
    const auto left = [&deadline] { return std::chrono::milliseconds(deadline.remainingTime()); };
    const bool readingsEnded = ReadingStop::waitForReadings(left());
    bool storesEnded = CategoryStore::finishAllWork(left());
    // What is still queued then is a save waiting on the file's lock (or
    // what follows it): it ends within the lock's bound, written or refused.
    if (!storesEnded)
        storesEnded = CategoryStore::finishAllWork(CategoryCacheManager::defaultLockWaitLimit + limit);
    return readingsEnded && storesEnded;
}

void endWithoutStaticDestructors(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace sorvane::QuitWork
