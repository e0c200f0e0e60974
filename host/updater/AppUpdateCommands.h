#pragma once

#include "Updater.h"

namespace velmora::host {

class CommandBridge;

// The bodies of `check_for_app_update` and `install_app_update`: each call builds its own
// updater from the manifest address and public key it is given; the install emits the download's
// progress as `velmora://updater-progress` events and ends in a restart into the new tree.
void installUpdaterCommands(CommandBridge& bridge, updater::UpdaterEnvironment environment = {});

// The production restart: the program is started with this process's arguments, then this process
// leaves (after `beforeExit`, which lets the single-instance endpoint go so the new process owns it).
std::function<void(const QString&, const QStringList&)> restartInto(std::function<void()> beforeExit);

} // namespace velmora::host
