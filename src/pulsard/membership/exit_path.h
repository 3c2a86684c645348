// What the daemon's orderly exit takes from the protocol: the exit status and the
// reason named in its error-log entry, by exit code (a signal number, 64 for a stop
// request of the subsystem controller, or a negative internal code).
#pragma once

#include <string>

// The code of a stop request of the subsystem controller.
constexpr int kControllerStopCode = 64;

// 255 for a positive code (a signal, the controller's stop), else the code itself
// as the process sees it (-2 gives 254).
int exit_status_for_code(int code);

// "Signal SIGQUIT", "Signal SIGINT", "Signal SIGTERM", "OPCTL", or "Internal <code>".
std::string exit_reason_text(int code);
