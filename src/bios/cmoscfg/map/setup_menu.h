// The BIOS's own setup menu tree, as unpacked from the ROM: two byte arrays,
// the setup data S (nodes) and the string data T (texts). Offsets are 16-bit
// little-endian; node and list offsets point into S. A text reference is an
// offset in T at which the 16-bit offset in T of the zero-terminated text
// stands. Nodes, by their type byte:
//   0  menu: +7 offset of its item list (3-byte entries beginning with the
//      item node's offset; an offset of 0 ends the list)
//   5  submenu item: +13 offset of the menu it opens
//   6  two-part item: +9 help node, +11 text reference of the description,
//      +13 value node
//   9  bracket: +5 the node it encloses
//   12 choice field: +5 choice list (16-bit choice node offsets ended by 0),
//      +9 its CMOS key
//   help node: +5 text reference of the title, +7 reference of the help line
//      list (16-bit offsets in T of the lines, ended by 0)
//   choice node: +0 text reference of the name, +4 the value byte
// CMOS key: byte offset * 256 + bit offset * 16 + number of bits - 1.
// Every read is bounded by its array (bytes past the end read as 0); the walk
// goes at most 32 menus deep and walks each menu once (a menu reached again
// through another submenu item cannot find what it did not find before).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bios/cmoscfg/map/cmos_map.h"

namespace cmoscfg {

using SetupBytes = std::vector<std::uint8_t>;

std::uint16_t cmosKey(std::uint8_t byteOffs, std::uint8_t bitOffs, std::uint8_t nBits);

// A new setting for the menu item whose choice field edits the given bits
// (description, help and choices from the menus; bits from the key), or null.
// The walk is depth-first in list order and stops at the first match.
std::unique_ptr<CMOSSetting> getCMOSSettingFromROM(const SetupBytes& S, const SetupBytes& T, std::uint16_t root,
                                                   std::uint8_t byteOffs, std::uint8_t bitOffs, std::uint8_t nBits);

// The menus a walk has been through.
struct MenuWalk {
  std::vector<bool> seen = std::vector<bool>(65536, false);
  int depth = 0;
};

// One node of the walk each.
std::unique_ptr<CMOSSetting> getCMOSSetting_Menu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                 std::uint16_t key);
std::unique_ptr<CMOSSetting> getCMOSSetting_Menu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                 std::uint16_t key, MenuWalk& walk);
std::unique_ptr<CMOSSetting> getCMOSSetting_SubMenu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                    std::uint16_t key, MenuWalk& walk);
std::unique_ptr<CMOSSetting> getCMOSSetting_TwoPart(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                    std::uint16_t key);
std::unique_ptr<CMOSSetting> getCMOSSetting_BracketF(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                     std::uint16_t key);
std::unique_ptr<CMOSSetting> getCMOSSetting_MCF(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                std::uint16_t key);

}  // namespace cmoscfg
