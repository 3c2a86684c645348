// resstop-api: takes resources offline; -z asks for the offline option 1
// (usage: set 20 of "mccli.cat").
#include "mccli/lib/mccli_state_cmd.h"

int main(int argc, char** argv) { return mccli::run_state_command(mccli::StateCommand::kStop, argc, argv); }
