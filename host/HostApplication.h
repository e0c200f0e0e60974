#pragma once

namespace velmora::host {

// The process entry: starts the host and the client and returns only when the application exits.
int run(int argc, char** argv);

} // namespace velmora::host
