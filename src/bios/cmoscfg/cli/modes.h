// cmoscfg's command line: the mode dispatcher, batch and replicate files, the
// adapter reboot modes, the usage and version texts.
//
// Batch file: one command a line (at most 254 characters), words split at
// blanks, a double-quoted word keeping its blanks; each line is echoed in
// brackets and run against the one map loaded before the batch. Any mode may
// stand on a line, batch and the patch modes included, except qyrn2 (it
// replaces the running program, losing the lines after it and the settings
// not yet written back). Batch files nest at most eight deep, so that one
// that names itself ends instead of exhausting the stack. A line longer than
// 254 characters is skipped; one that runs past 64 KiB ends the file.
// Replicate file: "name=value" lines (the output of show); '#' lines and
// empty lines are skipped; the first bad line ends the run.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "bios/cmoscfg/map/cmos_map.h"

namespace cmoscfg {

constexpr std::size_t kMaxLine = 254;
constexpr int kMaxBatchDepth = 8;

// Runs the mode the first word names with the words after it; its status.
int parseArgs(const std::vector<std::string>& words, CMOSMap* map);

// What the mode needs loaded before it runs.
enum class Preparation { Nothing, Map, MapAndCmos };
Preparation peekArgs(const std::vector<std::string>& words);

int batchMode(const std::string& file, CMOSMap* map);
int replicateMode(const std::string& file, CMOSMap* map);
// The same over a stream (the file already open).
int runBatch(std::istream& in, CMOSMap* map);
int runReplicate(std::istream& in, CMOSMap* map);

// The words of a batch line; unmatched is set when a quote stays open.
std::vector<std::string> splitBatchLine(const std::string& line, bool& unmatched);

// rebootkra (reset false) and resetkra.
int kraMode(bool reset);

void printUsage();
void printVersion();

}  // namespace cmoscfg
