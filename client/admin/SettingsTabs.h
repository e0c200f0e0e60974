#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora::admin {

// One tab of the server settings dialog. A new tab is one QML file in this module (listed in
// CMakeLists.txt) and one entry in settingsTabs(); the dialog's side bar and its initial choice
// follow the table.
struct SettingsTab {
    QString key;           // general, permissions, roles, emojis, moderation, bans, invites
    QString labelKey;      // dictionary key of the navigation label
    QString view;          // the tab's QML file, relative to this module's qml/ folder
    QStringList shownWith; // the tab shows when the user holds any of these (owner: always)
};

// Every built tab in side-bar order.
const QList<SettingsTab>& settingsTabs();

// The tabs of `catalogue` the user may open in `server` (none without a server).
QList<SettingsTab> visibleSettingsTabs(const QList<SettingsTab>& catalogue, const messaging::Server* server,
                                       const QString& userId);

// The tab the dialog opens on: the first visible of general, permissions, roles, emojis,
// moderation and invites (the bans tab is never the first choice), else general.
QString initialSettingsTab(const QList<SettingsTab>& visible);

} // namespace velmora::admin
