// cmoscfg: shows and changes the BIOS settings of this machine from the CMOS
// maps carried in its own executable.
#include <iostream>
#include <string>
#include <vector>

#include "bios/cmoscfg/cli/modes.h"
#include "bios/cmoscfg/patch/map_loader.h"
#include "bios/cmoscfg/platform/lin_os.h"
#include "bios/cmoscfg/platform/program_state.h"

int main(int argc, char** argv) {
  using namespace cmoscfg;
  CMOSupdated = 0;
  programName = argc > 0 ? argv[0] : "cmoscfg";
  os = osInit();
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  CMOSMap* map = nullptr;
  Preparation prep = peekArgs(words);
  if (prep != Preparation::Nothing) {
    map = readCMOSMap();
    if (!map) std::cerr << "CMOS map not loaded" << std::endl;
    else if (prep == Preparation::MapAndCmos) map->readrawCMOS();
  }
  int status = parseArgs(words, map);
  if (CMOSupdated && map) {
    map->updateChecksums();
    map->writerawCMOS();
  }
  osDestroy(os);
  return status;
}
