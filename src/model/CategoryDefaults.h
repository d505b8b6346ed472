#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace sorvane {

// The built-in categories: 7 core defaults (a new user's list and the reset
// target) and 8 optional templates. Pure values; every call builds fresh ones.
namespace CategoryDefaults {

struct DefaultCategory {
    QString name;
    QStringList descriptions;
    QString defaultFolderName;  // equal to name
};

// Name -> description sentences, for all 15 built-in categories.
QHash<QString, QStringList> getCategoryDescriptions();
// The 7 core defaults, in presentation order.
QList<DefaultCategory> getDefaultCategories();
// The 8 templates, in presentation order.
QList<DefaultCategory> getTemplateCategories();

}  // namespace CategoryDefaults

}  // namespace sorvane
