#pragma once

namespace sorvane::ui {

// Loads the application's translations: for English, the singular and plural
// forms of texts with a number ("(1 file)", "(7 files)"). Once per process;
// later calls do nothing.
void installTranslations();

}  // namespace sorvane::ui
