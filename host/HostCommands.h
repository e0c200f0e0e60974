#pragma once

namespace velmora::host {

class CommandBridge;
class MainWindow;

struct TransferEnvironment;

// The host's six own commands with their argument shapes and threading. A body not built yet
// answers the bridge's "not available" error, never a success. The transfer environment gives
// the save dialog and the opener program (tests replace them).
void installOwnCommands(CommandBridge& bridge);
void installOwnCommands(CommandBridge& bridge, const TransferEnvironment& transfers);

// The granted shell commands that act on or query the main window, run on the main thread.
void installWindowCommands(CommandBridge& bridge, MainWindow& window);

// Application queries and the event emit command.
void installShellCommands(CommandBridge& bridge);

} // namespace velmora::host
