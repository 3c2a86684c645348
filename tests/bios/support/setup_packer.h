// A packer for the unpacker of the BIOS setup data (literals and
// back-references, most significant bit first), leaving spare bits after the
// last item as the format needs; and a writer of setup menu trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace biostest {

// backrefs false: literals only.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& data, bool backrefs = true);

// Builds the two arrays of a setup menu tree (node layouts in
// src/bios/cmoscfg/map/setup_menu.h): nodes go into S, texts into T.
class SetupTree {
 public:
  SetupTree();
  // A text in T and a reference to it (the offset of its 16-bit pointer).
  std::uint16_t text(const std::string& s);
  // Nodes; each returns its offset in S.
  std::uint16_t choice(const std::string& name, std::uint8_t value);
  std::uint16_t choice_field(std::uint16_t key, const std::vector<std::uint16_t>& choices);
  std::uint16_t bracket(std::uint16_t inner);
  std::uint16_t help(const std::string& title, const std::vector<std::string>& lines);
  std::uint16_t two_part(const std::string& description, std::uint16_t help, std::uint16_t value);
  std::uint16_t submenu(std::uint16_t menu);
  std::uint16_t menu(const std::vector<std::uint16_t>& items);
  std::uint16_t other(std::uint8_t type);  // a node of another type

  std::vector<std::uint8_t> S, T;

 private:
  std::uint16_t node(std::uint8_t type, std::size_t size);
  void set16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x);
  std::uint16_t append16(std::vector<std::uint8_t>& v, const std::vector<std::uint16_t>& xs);
};

}  // namespace biostest
