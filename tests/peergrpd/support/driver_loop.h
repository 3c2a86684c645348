// The part the test-driver programs (pbdriver, mgdriver) share: one group
// daemon's runtime with its trace log, a record file of events, a command
// FIFO served by the dispatch loop, and the loop itself.
//
// Usage of every driver: PROGRAM --node N --members 1,2,3 --dir DIR [--trace MASK]
//   DIR/commands      a FIFO the driver creates and reads, one command a line
//   DIR/<record file> the driver's event lines; "U ready N" once it serves
//                     commands, "U done <command>" after every command it
//                     carried out, "U unknown <verb>" for one it does not know
//   DIR/peergrpd.log  the daemon's trace log
// Every driver knows "quit" (exit 0). The messaging library's node table and
// port come from the environment as for the daemon (KZ_PRM_NODES,
// KZ_PRM_LOCAL_NODE, COHORTD_PRM_SOCK).
//
// Everything runs on the one dispatch thread.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace pgdriver {

struct Options {
  int node = 0;
  std::vector<int> members;
  std::string dir;
  unsigned long traceMask = 0xE1F;
};

struct DriverProgram {
  const char* name;        // for the usage line
  const char* recordFile;  // in DIR
  // Sets the layers up, after the runtime (dispatch loop, log) is ready and
  // before commands are served; false ends the program with status 2.
  bool (*setUp)(const Options& options);
  // Carries out one command; false when the verb is unknown. `in` holds the
  // rest of the line after the verb.
  bool (*command)(const std::string& verb, std::istringstream& in, const std::string& line);
};

// Parses the options, starts the runtime, calls setUp, serves the commands and
// runs the dispatch loop; returns only on a start-up failure (status 2).
int RunDriver(int argc, char** argv, const DriverProgram& program);

// Appends one line to the record file and flushes it.
void Record(const std::string& line);

// "1,2,3" -> {1, 2, 3}.
std::vector<int> ParseList(const std::string& text);

}  // namespace pgdriver
