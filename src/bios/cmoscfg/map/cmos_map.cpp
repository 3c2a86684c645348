#include "bios/cmoscfg/map/cmos_map.h"

#include <algorithm>

#include "bios/cmoscfg/map/setup_menu.h"

namespace cmoscfg {

CMOSSetting::CMOSSetting(const CMOSSetting& o)
    : name(o.name),
      description(o.description),
      byteOffs(o.byteOffs),
      bitOffs(o.bitOffs),
      nBits(o.nBits),
      choices(o.choices),
      help(o.help ? std::make_unique<CMOSHelp>(*o.help) : nullptr) {}

const CMOSChoice* CMOSSetting::getChoice(std::uint8_t value) const {
  for (const CMOSChoice& c : choices)
    if (c.value == value) return &c;
  return nullptr;
}

const CMOSChoice* CMOSSetting::getDefaultChoice() const {
  for (const CMOSChoice& c : choices)
    if (c.isDefault) return &c;
  return nullptr;
}

bool CMOSSetting::sameHelp(const CMOSSetting& o) const {
  if (!help || !o.help) return !help && !o.help;
  return *help == *o.help;
}

bool CMOSSetting::sameAs(const CMOSSetting& o) const {
  return name == o.name && description == o.description && byteOffs == o.byteOffs && bitOffs == o.bitOffs &&
         nBits == o.nBits && choices == o.choices && sameHelp(o);
}

bool SvcProcBase::sameAs(const SvcProcBase& o) const {
  if (name != o.name || description != o.description || cmdbytes != o.cmdbytes || !sameHelp(o)) return false;
  return !hasChoices() || choices == o.choices;
}

int CMOSSetting::updateSetupInfo(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&, std::uint16_t) {
  return 1;
}

int CMOSNameSetting::updateSetupInfo(const std::vector<std::uint8_t>& setup, const std::vector<std::uint8_t>& strings,
                                     std::uint16_t mainMenu) {
  std::unique_ptr<CMOSSetting> found = getCMOSSettingFromROM(setup, strings, mainMenu, byteOffs, bitOffs, nBits);
  if (!found) return 0;
  description = std::move(found->description);
  choices = std::move(found->choices);
  help = std::move(found->help);
  for (CMOSChoice& c : choices) c.isDefault = c.value == defaultValue ? 1 : 0;
  return 1;
}

CMOSMap::CMOSMap(OS* platform) : os(platform) { init(); }

CMOSMap::CMOSMap(OS* platform, std::uint8_t flag) : os(platform) {
  init();
  romSetup = flag;
}

void CMOSMap::init() {
  version[0] = version[1] = version[2] = 0;
  product[0] = product[1] = 0;
  startlev = endlev = 0;
  mapid.clear();
  startoffs = endoffs = 0;
  accessMethod = kPort72;
  settings.clear();
  eepromSettings.clear();
  svcProcSettings.clear();
  svcProcIPSettings.clear();
  svcProcStringSettings.clear();
  svcProcKeystrokeSettings.clear();
  checksums.clear();
  cmos.fill(0);
  cmosBaseline.fill(0);
  eeprom.fill(0);
  eepromBaseline.fill(0);
  CompressedSetupDataSegment = 0;
  MainMenu = 0;
  setupData.clear();
  stringData.clear();
  romSetup = 0;
}

namespace {
template <class T>
void append_copies(std::vector<std::unique_ptr<T>>& to, const std::vector<std::unique_ptr<T>>& from) {
  for (const auto& e : from) to.push_back(std::make_unique<T>(*e));
}
bool within(std::uint8_t v, std::uint8_t lo, std::uint8_t hi) { return lo <= v && v <= hi; }
}  // namespace

void CMOSMap::appendmap(const CMOSMap& o) {
  startlev = std::max(startlev, o.startlev);
  endlev = std::min(endlev, o.endlev);
  startoffs = std::min(startoffs, o.startoffs);
  endoffs = std::max(endoffs, o.endoffs);
  for (const auto& s : o.settings) settings.push_back(std::make_unique<CMOSSetting>(static_cast<const CMOSSetting&>(*s)));
  checksums.insert(checksums.end(), o.checksums.begin(), o.checksums.end());
  append_copies(eepromSettings, o.eepromSettings);
  append_copies(svcProcSettings, o.svcProcSettings);
  append_copies(svcProcIPSettings, o.svcProcIPSettings);
  append_copies(svcProcStringSettings, o.svcProcStringSettings);
  append_copies(svcProcKeystrokeSettings, o.svcProcKeystrokeSettings);
}

bool CMOSMap::operator==(const CMOSMap& o) const {
  if (product[0] != o.product[0] || product[1] != o.product[1] || mapid != o.mapid) return false;
  return within(startlev, o.startlev, o.endlev) || within(endlev, o.startlev, o.endlev) ||
         within(o.startlev, startlev, endlev) || within(o.endlev, startlev, endlev);
}

}  // namespace cmoscfg
