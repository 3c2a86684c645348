// The start, stop and reset commands: one design (operands by handle, by
// class, name and node, or by selection, with command arguments built from
// Arg::Value pairs), one request per resource, one handle line per success.
#pragma once

namespace mccli {

enum class StateCommand { kStart, kStop, kReset };

int run_state_command(StateCommand which, int argc, char** argv);

}  // namespace mccli
