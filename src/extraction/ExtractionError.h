#pragma once

#include <QString>

#include <stdexcept>

namespace sorvane {

// A failed reading step (file access, seek, read, HTML import). Raised inside
// the readers' workers only; it never crosses an executor and never reaches
// the classification service.
class ExtractionError : public std::runtime_error {
public:
    explicit ExtractionError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description) {}
    // The user-readable description written into log lines.
    const QString& localizedDescription() const { return description_; }

private:
    QString description_;
};

}  // namespace sorvane
