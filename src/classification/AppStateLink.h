#pragma once

#include <QObject>

namespace sorvane {

// The part of the application state that the classification service touches.
// The application state derives from this class; the service holds it through
// a QPointer and never keeps it alive.
class AppStateLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppStateLink() override = default;

    // Written only by the service, on the main thread, around the preparation
    // of a batch.
    virtual void setIsGeneratingCategories(bool generating) = 0;
    // The preference that chooses the shared category store (true) or a private
    // one (false); read once when the service picks its store.
    virtual bool useLazyCategoryStore() const = 0;
};

}  // namespace sorvane
