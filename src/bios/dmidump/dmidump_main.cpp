// dmidump: prints the SMBIOS (DMI) structures the BIOS keeps in memory, a
// system summary with its INI, VPD and properties forms, and answers maker,
// model and enclosure checks through its exit status.
//
//   -h, -G, -I, -v, and the parameter words (INI, VPD, PROPS, ISZEQ,
//   CHECKMODEL=, CHECKENCLOSURE=).
// For the tests only (docs/tests.md; not in the help):
//   -d FILE  read FILE as physical memory (a memory image) instead of
//            /dev/mem; the kernel's tables are then not used
//   -s DIR   where the kernel exports its SMBIOS tables (default
//            /sys/firmware/dmi/tables), preferred over physical memory
// A -d file that cannot be read or a -s that is no directory ends the run
// with a message and status 2, not a silent read of this machine.
// Exit status: 0 done (a check that does not match included), 1 a check
// matched or a form written, 2 a failure. A failure (an unknown option, no
// table found, the system information not read) has its own status, not 0:
// a script that runs dmidump would otherwise take it for an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bios/dmidump/pmem.h"
#include "bios/dmidump/printers.h"
#include "bios/dmidump/state.h"
#include "bios/dmidump/sysinfo.h"
#include "bios/smbios/kernel_tables.h"

namespace {

void help() {
  using dmidump::gOut;
  std::fprintf(gOut, "%s %s\n", "DMIDUMP Version 2.3.1 (Build 38) Display Utility -", __DATE__);
  // Wait for a key only where somebody can press one.
  if (::isatty(STDIN_FILENO)) {
    std::fprintf(gOut, "Hit <enter> to continue");
    std::fflush(gOut);
    std::getchar();
  }
  static const char* const kLines[] = {
      "DMIDUMP: Exercise SM BIOS 2.3.1 2.3 2.2, 2.1 or 2.0",
      "Usage: dmidump [-h] ",
      "               [-G|-I] [-v]",
      "The command line options are case sensitive:",
      " -h           Display this help text",
      " -G           Get all DMI BIOS Structures from the Structure Table",
      " -I           Display Structure Table Entry Point Structure",
      "              (_SM_ and/or _DMI_)",
      " -v           Include hex dumps of DMI BIOS Structures",
      "Parameter Additions ->",
      "  No Parameters   will output System Information text",
      "  INI <filename>  will output System Information in an INI file format",
      "  VPD             in Quillane VPD structure format",
      "  PROPS <filename> in properties file format",
  };
  for (const char* l : kLines) std::fprintf(gOut, "%s\n", l);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dmidump;
  bool optG = false, optI = false, optH = false;
  ::opterr = 1;
  int c;
  while ((c = ::getopt(argc, argv, "+hGIvd:s:")) != -1) {
    switch (c) {
      case 'h': optH = true; break;
      case 'G': optG = true; break;
      case 'I': optI = true; break;
      case 'v': gwVerbose = 1; break;
      // -d and -s are for the tests only (docs/tests.md), so the help does not
      // name them: a memory image read as physical memory (the kernel's
      // tables left aside), and the directory of the kernel's tables. Without
      // them the command reads this machine.
      case 'd':
        gSource.memory = ::optarg;
        gSource.image = true;
        gSource.useKernel = false;
        break;
      case 's': gSource.tablesDir = ::optarg; break;
      default:
        std::fprintf(stdout, "ERROR - Unknown command line option -%c.\n", ::optopt);
        std::fprintf(stdout, "MSG - Use -h for help and options.\n");
        return kExitFailed;
    }
    if (optH) break;
  }
  if (optH) {
    help();
    return kExitOk;
  }
  struct stat st{};
  if (gSource.image && ::access(gSource.memory.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "dmidump: -d %s: the memory image cannot be read\n", gSource.memory.c_str());
    return kExitFailed;
  }
  if (gSource.useKernel && (::stat(gSource.tablesDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) &&
      gSource.tablesDir != smbios::kKernelTablesDir) {
    std::fprintf(stderr, "dmidump: -s %s: not a directory\n", gSource.tablesDir.c_str());
    return kExitFailed;
  }
  if (optI) return GetDMITableInformation(1) ? kExitOk : kExitFailed;
  if (optG) {
    if (!GetDMITableInformation(1)) return kExitFailed;
    std::fprintf(gOut, "\n\n");
    GetDMITableStructure(1);
    return kExitOk;
  }
  std::vector<std::string> words(argv + ::optind, argv + argc);
  // -v alone is no option of the summary: it stands as its first word.
  if (gwVerbose) words.insert(words.begin(), "-v");
  if (!OutputSysInfo()) {
    std::fprintf(gOut, "Error getting Information from BIOS\n");
    return kExitFailed;
  }
  if (words.empty()) {
    printSummary();
    return kExitOk;
  }
  return handleParameters(words);
}
