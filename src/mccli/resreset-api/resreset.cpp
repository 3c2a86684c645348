// resreset-api: resets resources, taking them out of the failed-offline
// state (usage: set 21 of "mccli.cat").
#include "mccli/lib/mccli_state_cmd.h"

int main(int argc, char** argv) { return mccli::run_state_command(mccli::StateCommand::kReset, argc, argv); }
