#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace sorvane {

// The open panels, reached through this interface so that the state object
// runs without a window. Both calls return at once; the completion runs later
// on the main thread, once, and only when the user confirms (a cancelled panel
// calls nothing).
class PanelProvider {
public:
    using Completion = std::function<void(const QList<QUrl>& urls)>;

    virtual ~PanelProvider() = default;

    // Several files of the supported kinds, no folders, prompt "Add".
    virtual void chooseFiles(Completion completion) = 0;
    // One folder for a custom destination.
    virtual void chooseFolder(Completion completion) = 0;
};

}  // namespace sorvane
