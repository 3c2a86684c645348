#include "bios/cmoscfg/cli/modes.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "bios/cmoscfg/map/tokenizer.h"
#include "bios/cmoscfg/patch/patch_modes.h"
#include "bios/cmoscfg/platform/os.h"
#include "bios/cmoscfg/platform/program_state.h"

#ifndef CMOSCFG_DISPLAY_NAME
#define CMOSCFG_DISPLAY_NAME "CMOS Setup Utility"
#endif
#ifndef CMOSCFG_COMPANY
#define CMOSCFG_COMPANY "Cluster Node Systems"
#endif
#ifndef CMOSCFG_GROUP
#define CMOSCFG_GROUP "Server Firmware Tools"
#endif

namespace cmoscfg {

namespace {

int batchDepth = 0;

bool is(const std::string& word, const char* keyword) { return ::strcasecmp(word.c_str(), keyword) == 0; }

int missing(const char* what, int status) {
  std::cerr << what << std::endl;
  printUsage();
  return status;
}

bool verbose_word(const std::vector<std::string>& w, std::size_t i) { return w.size() > i && is(w[i], "-v"); }

// qyrn2 starts another program in place of this process: in a batch file
// the lines after it, and the settings changed before it (written back at
// exit), would be lost. Every other mode returns to the batch.
bool replaces_process(const std::string& m) { return is(m, "qyrn2"); }

int no_map() {
  std::cerr << "CMOS map not loaded" << std::endl;
  return -1;
}

// A line that runs on past this many characters ends the file there: it is
// no text line (say, a device that never ends).
constexpr std::size_t kRunaway = 65536;

// One line of at most kMaxLine characters without its line end; false at the
// end of the stream. too_long: the line was longer (its rest is skipped);
// runaway: it ran past kRunaway characters and the rest of the file is left.
bool read_line(std::istream& in, std::string& line, bool& too_long, bool& runaway) {
  line.clear();
  too_long = runaway = false;
  int c;
  bool any = false;
  std::size_t n = 0;
  while ((c = in.get()) != std::char_traits<char>::eof()) {
    any = true;
    if (c == '\n') break;
    if (++n > kRunaway) {
      runaway = true;
      break;
    }
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    else too_long = true;
  }
  return any;
}

// A file that opened and then failed to read (a directory, an I/O error) is
// no file whose lines all ran: -1, never the success of its end.
int read_whole(const std::istream& in, const std::string& file) {
  if (!in.bad()) return 0;
  std::cerr << "Could not read " << file << std::endl;
  return -1;
}

int runaway_line(int number) {
  std::cerr << "Line " << std::dec << number << " is no text line: the file ends there" << std::endl;
  return -1;
}

}  // namespace

void printUsage() {
  std::cerr << "Usage: " << programName << " <mode> <options>\n"
            << "  <mode>:\n"
            << "    batch <filename> - batch execute commands in <filename>\n"
            << "    dump - show RAW CMOS settings\n"
            << "    help [all | <CMOS setting>] - show help for CMOS settings\n"
            << "    show [all | <CMOS setting>] [-v] - show CMOS settings\n"
            << "    showvalues [all | <CMOS setting>] [-v] - show possible CMOS values\n"
            << "    set <CMOS setting> <value> [-v] - set a CMOS value\n"
            << "       <value> is either a string shown from showvalues\n"
            << "         NOTE: if <value> contains spaces, enclosed <value> in double-quotes (\")\n"
            << "    replicate <filename> - replicate settings saved in <settings file>\n"
            << "       <filename> is a file created by piping output from the \"show\"\n"
            << "         command.\n"
            << "    showdefault [all | <CMOS setting>] [-v] - show default CMOS values\n"
            << "    comparedefault [all | <CMOS setting>] [-v] - compare current, default CMOS\n"
            << "    loaddefault [all | <CMOS setting>] [-v] - load default CMOS values\n"
            << "    patchadd <.def file> [<patched program>] - patch in a new CMOS definition\n"
            << "       <.def file> is a CMOS defintion file taken from a BIOS build\n"
            << "       <patched program> is the filename of the patched program to write\n"
            << "    patchlist - list patches in executable\n"
            << "    patchremove <patch #> [<unpatched program>] - remove patch <patch #>\n"
            << "      <patch #> is the index output by the patchlist command\n"
            << "      <unpatched program> is the filename of the unpatched program to write\n"
            << "    patchextract <patch #> <.def file> - extract <patch #> to <.def file>\n"
            << "    rebootkra - reboot KRA or KRA2 (if present)\n"
            << "    resetkra - reset KRA or KRA2 (if present) to defaults and reboot\n"
            << "    version - show version information\n"
            << "\n";
}

void printVersion() {
  std::cout << CMOSCFG_DISPLAY_NAME << " 0.9.11 Feb 12 2004\n" << CMOSCFG_COMPANY << "\n" << CMOSCFG_GROUP << "\n";
}

Preparation peekArgs(const std::vector<std::string>& words) {
  if (words.empty()) return Preparation::Nothing;
  const std::string& m = words[0];
  for (const char* k : {"batch", "replicate", "dump", "show", "set", "comparedefault", "loaddefault"})
    if (is(m, k)) return Preparation::MapAndCmos;
  for (const char* k : {"help", "showvalues", "showdefault", "oemdefault", "patchextrude"})
    if (is(m, k)) return Preparation::Map;
  return Preparation::Nothing;
}

int parseArgs(const std::vector<std::string>& w, CMOSMap* map) {
  const std::size_t argc = w.size();
  if (argc < 1) return missing("<mode> not specified", -1);
  const std::string& m = w[0];
  if (batchDepth > 0 && replaces_process(m)) {
    std::cerr << "Not allowed in a batch file: " << m << std::endl;
    return -13;
  }
  const char* kSetting = "[all | <CMOS setting>] not specified";
  if (is(m, "batch")) {
    if (argc < 2) return missing("<filename> not specified", -8);
    return batchMode(w[1], map);
  }
  if (is(m, "replicate")) {
    if (argc < 2) return missing("<filename> not specified", -8);
    return replicateMode(w[1], map);
  }
  if (is(m, "dump")) {
    if (!map) return no_map();
    map->dumprawCMOS(std::cout);
    return 0;
  }
  if (is(m, "help")) {
    if (argc < 2) return missing(kSetting, -2);
    if (!map) return no_map();
    if (map->helpCMOS(std::cout, w[1]) != 0) return printUsage(), -7;
    return 0;
  }
  if (is(m, "show")) {
    if (argc < 2) return missing(kSetting, -2);
    if (!map) return no_map();
    if (map->showCMOS(std::cout, w[1], verbose_word(w, 2)) != 0) return printUsage(), -6;
    return 0;
  }
  if (is(m, "showvalues")) {
    if (argc < 2) return missing(kSetting, -3);
    if (!map) return no_map();
    if (map->showCMOSValues(std::cout, w[1], verbose_word(w, 2)) != 0) return printUsage(), -3;
    return 0;
  }
  if (is(m, "comparedefault")) {
    if (argc < 2) return missing(kSetting, -2);
    if (!map) return no_map();
    if (map->compareCMOSDefault(std::cout, w[1], verbose_word(w, 2)) != 0) return printUsage(), -6;
    return 0;
  }
  if (is(m, "showdefault")) {
    if (argc < 2) return missing(kSetting, -3);
    if (!map) return no_map();
    if (map->showCMOSDefault(std::cout, w[1], verbose_word(w, 2)) != 0) return printUsage(), -3;
    return 0;
  }
  if (is(m, "oemdefault")) {
    if (argc < 2) return missing(kSetting, -3);
    if (!map) return no_map();
    if (map->showCMOSDefault(std::cout, w[1], 2) != 0) return printUsage(), -3;
    return 0;
  }
  if (is(m, "loaddefault")) {
    if (argc < 2) return missing(kSetting, -3);
    if (!map) return no_map();
    if (map->loadCMOSDefault(std::cout, w[1], verbose_word(w, 2)) != 0) return printUsage(), -3;
    CMOSupdated = 1;
    return 0;
  }
  if (is(m, "set")) {
    if (argc < 2) return missing("<CMOS setting> not specified", -4);
    if (argc < 3) return missing("<value> not specified", -5);
    if (!map) return no_map();
    int rc = map->setCMOS(std::cout, w[1], w[2]);
    if (rc != 0) return rc;
    CMOSupdated = 1;
    return map->showCMOS(std::cout, w[1], verbose_word(w, 3));
  }
  if (is(m, "patchadd")) {
    if (argc < 2) return missing("<.def file> not specified", -9);
    int rc = patchAdd(w[1], argc > 2 ? std::optional<std::string>(w[2]) : std::nullopt);
    if (rc == kPatchDefUnreadable || rc == kPatchOutput) printUsage();
    return rc;
  }
  if (is(m, "patchlist")) return patchList();
  if (is(m, "patchremove")) {
    if (argc < 2) return missing("<patch #> not specified", -11);
    int rc = patchRemove(decimal(w[1]), argc > 2 ? std::optional<std::string>(w[2]) : std::nullopt);
    if (rc == kPatchOutput) printUsage();
    return rc;
  }
  if (is(m, "patchextract")) {
    if (argc < 2) return missing("<patch #> not specified", -11);
    if (argc < 3) return missing("<new .def file> not specified", -12);
    return patchExtract(decimal(w[1]), w[2]);
  }
  if (is(m, "patchextrude")) {
    if (argc < 2) return missing("<new .def file> not specified", -12);
    if (!map) return no_map();
    return patchExtrude(*map, w[1]);
  }
  if (is(m, "version")) {
    printVersion();
    return 0;
  }
  if (is(m, "rebootkra")) return kraMode(false);
  if (is(m, "resetkra")) return kraMode(true);
  if (is(m, "qyrn2")) return argc < 2 ? -100 : deleteValidExec(w[1], 1);
  if (is(m, "3nryq")) return argc < 2 ? -100 : deleteValidExec(w[1], 0);
  std::cerr << "Unknown <mode> " << m << std::endl;
  printUsage();
  return -6;
}

std::vector<std::string> splitBatchLine(const std::string& line, bool& unmatched) {
  std::vector<std::string> words;
  unmatched = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (is_blank(c)) {
      ++i;
    } else if (c == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) {
        unmatched = true;
        return words;
      }
      words.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && !is_blank(line[end])) ++end;
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

int runBatch(std::istream& in, CMOSMap* map) {
  if (batchDepth >= kMaxBatchDepth) {
    std::cerr << "Batch files nest too deep" << std::endl;
    return -1;
  }
  ++batchDepth;
  int number = 0;
  std::string line;
  bool too_long = false, runaway = false;
  while (read_line(in, line, too_long, runaway)) {
    ++number;
    if (runaway) {
      --batchDepth;
      return runaway_line(number);
    }
    if (too_long) {
      std::cerr << "Line " << std::dec << number << " is longer than " << kMaxLine << " characters: skipped" << std::endl;
      continue;
    }
    bool unmatched = false;
    std::vector<std::string> words = splitBatchLine(line, unmatched);
    if (unmatched) {
      std::cerr << "Unmatched \" on line " << std::dec << number << std::endl;
      --batchDepth;
      return -2;
    }
    if (words.empty()) continue;
    std::cout << "[" << line << "]" << std::endl;
    parseArgs(words, map);
    std::cout << std::endl;
  }
  --batchDepth;
  return 0;
}

int batchMode(const std::string& file, CMOSMap* map) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "Could not open " << file << std::endl;
    printUsage();
    return -1;
  }
  int rc = runBatch(in, map);
  return rc == 0 ? read_whole(in, file) : rc;
}

int runReplicate(std::istream& in, CMOSMap* map) {
  int number = 0;
  std::string line;
  bool too_long = false, runaway = false;
  while (read_line(in, line, too_long, runaway)) {
    ++number;
    if (runaway) return runaway_line(number);
    if (too_long) {
      std::cerr << "Line " << std::dec << number << " is longer than " << kMaxLine << " characters" << std::endl;
      return -1;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line.find('=') == std::string::npos) {
      std::cerr << "No '=' found on line " << std::dec << number << std::endl << "<" << line << ">" << std::endl;
      return -1;
    }
    std::size_t start = line.find_first_not_of('=');
    if (start == std::string::npos) continue;
    std::size_t eq = line.find('=', start);
    std::string name = line.substr(start, eq == std::string::npos ? eq : eq - start);
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (value.empty()) {
      std::cerr << "No value for setting " << name << " on line " << std::dec << number << std::endl;
      return -2;
    }
    if (!map) return no_map();
    if (map->setCMOS(std::cout, name, value) != 0) {
      std::cerr << "Could not find setting " << name << " on line " << std::dec << number << std::endl;
      return -3;
    }
    CMOSupdated = 1;
    map->showCMOS(std::cout, name, 0);
  }
  return 0;
}

int replicateMode(const std::string& file, CMOSMap* map) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "Could not open " << file << std::endl;
    printUsage();
    return -1;
  }
  int rc = runReplicate(in, map);
  return rc == 0 ? read_whole(in, file) : rc;
}

int kraMode(bool reset) {
  int handle = 0;
  if (os->spOpenSPDriver(&handle, 1, 0) != 0) {
    std::cerr << "KRA/KRA2 not present. Halting!" << std::flush;
    return -7;
  }
  std::cout << (reset ? "Resetting and rebooting KRA/KRA2" : "Rebooting KRA/KRA2") << std::flush;
  // The command in bytes 0-7; the rest of the block is room for the answer.
  std::array<std::uint8_t, 1024> block{};
  const std::uint8_t reboot[8] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x04};
  const std::uint8_t resetting[8] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};
  std::copy_n(reset ? resetting : reboot, 8, block.begin());
  int rc = os->spSystemDataIO(handle, block.data(), 0);
  for (int i = 0; i < 10; ++i) {
    os->sleep(1000);
    std::cout << "." << std::flush;
  }
  std::cout << "done" << std::endl;
  os->spCloseSPDriver(handle, 0);
  return rc;
}

}  // namespace cmoscfg
