// Defining and undefining a subsystem of the domain's daemons with the
// subsystem controller, for the control commands: "-a -p <port>" defines it
// (replacing an earlier definition) with its program and the port, "-d"
// removes the definition, "-r" asks the controller to refresh the subsystem
// (its daemon reads its configuration again). A definition of the name that
// runs another program (the node's own daemon) is neither replaced nor
// removed: exit 1. Returns the command's exit status (0 success, 1 a
// controller error, 2 a usage error) after saying what failed on standard
// error.
#pragma once

#include <string>

namespace subsysctl {

int control_main(const char* subsystem, const std::string& program, const char* portSetting, int argc, char** argv);

}  // namespace subsysctl
