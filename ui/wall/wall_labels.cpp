/*
 * Creates the wall's text labels, choosing the widget class by object name and giving them a
 * common font setup. The font starts from the label's own, so its size is kept.
 */
#include "ui/wall/wall_labels.h"

#include "ui/wall/home_labels.h"

#include <QLabel>

#include <cstring>

namespace orvane::ui {

QLabel* make_wall_label(const QString& text, const char* object_name, QWidget* parent)
{
    // A name missing from this list gets a plain QLabel. Names are compared by content, so
    // object_name must not be null.
    static const char* const kLineLabels[] = {"deviceListIndex",     "deviceListName",   "deviceListExpiry",
                                              "selectedDeviceCount", "totalDeviceCount", "onlineDeviceCount"};
    bool line = false;
    for (const char* name : kLineLabels)
        line = line || std::strcmp(name, object_name) == 0;
    QLabel* label = line ? new HomeLineLabel(text, parent) : new QLabel(text, parent);
    // Keeps markup in the text from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setFamily(QStringLiteral("Orvane UI"));
    font.setWeight(QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    label->setFont(font);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setWordWrap(true);
    return label;
}

}  // namespace orvane::ui
