// resstart-api: brings resources online, optionally on chosen nodes
// (usage: set 19 of "mccli.cat").
#include "mccli/lib/mccli_state_cmd.h"

int main(int argc, char** argv) { return mccli::run_state_command(mccli::StateCommand::kStart, argc, argv); }
