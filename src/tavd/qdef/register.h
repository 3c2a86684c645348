// Wires the class definitions, the ACLs, command dispatch and the definition
// queries into the daemon (once at start-up, before the control loop).
#pragma once

void tavd_commands_register();
