#pragma once

#include "app/UpdateCheck.h"

#include <QDialog>

namespace sorvane::ui {

// The answer of an update check, as the user sees it: up to date, a newer
// release with its notes and a button that opens its download page in the
// browser, the error, or that this build has no update feed. Nothing is ever
// downloaded here.
class UpdatePrompt : public QDialog {
    Q_OBJECT

public:
    explicit UpdatePrompt(const UpdateCheckResult& result, QWidget* parent = nullptr);

    // Shows the answer as a window of its own (deleted when closed).
    static UpdatePrompt* present(const UpdateCheckResult& result, QWidget* parent = nullptr);

    // The browser call; tests replace it.
    static void setOpenURL(std::function<bool(const QUrl&)> open);

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace sorvane::ui
