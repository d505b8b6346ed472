/*
 * Loads the English translator from the embedded resources and installs it on the application
 * object, which is also its parent.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace sorvane::ui {

void installTranslations() {
    static QTranslator* english = [] {
        auto* translator = new QTranslator(QCoreApplication::instance());
        // A failed load is remembered as null and not retried.
        if (!translator->load(QStringLiteral(":/i18n/sorvane_en.qm"))) {
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        QCoreApplication::installTranslator(translator);
        return translator;
    }();
    Q_UNUSED(english);
}

}  // namespace sorvane::ui
