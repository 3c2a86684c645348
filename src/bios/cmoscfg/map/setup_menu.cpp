#include "bios/cmoscfg/map/setup_menu.h"

#include <string>

namespace cmoscfg {

namespace {

// The menu tree comes from the ROM's setup data: a tree whose links loop
// would have the walk recurse until the stack ends, so a menu is entered
// once and the walk goes no deeper than this; every read is bounded by the
// bytes there are. A finite tree is walked the same either way.
constexpr int kMaxDepth = 32;

std::uint8_t at(const SetupBytes& b, std::size_t off) { return off < b.size() ? b[off] : 0; }
std::uint16_t word(const SetupBytes& b, std::size_t off) {
  return static_cast<std::uint16_t>(at(b, off) | at(b, off + 1) << 8);
}
std::string text_at(const SetupBytes& t, std::size_t off) {
  std::string s;
  while (off < t.size() && t[off] != 0) s.push_back(static_cast<char>(t[off++]));
  return s;
}
// The text a reference in T names.
std::string text_ref(const SetupBytes& t, std::uint16_t ref) { return text_at(t, word(t, ref)); }

}  // namespace

std::uint16_t cmosKey(std::uint8_t byteOffs, std::uint8_t bitOffs, std::uint8_t nBits) {
  return static_cast<std::uint16_t>(byteOffs * 256 + bitOffs * 16 + nBits - 1);
}

std::unique_ptr<CMOSSetting> getCMOSSettingFromROM(const SetupBytes& S, const SetupBytes& T, std::uint16_t root,
                                                   std::uint8_t byteOffs, std::uint8_t bitOffs, std::uint8_t nBits) {
  return getCMOSSetting_Menu(S, T, root, cmosKey(byteOffs, bitOffs, nBits));
}

std::unique_ptr<CMOSSetting> getCMOSSetting_Menu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                 std::uint16_t key) {
  MenuWalk walk;
  return getCMOSSetting_Menu(S, T, node, key, walk);
}

std::unique_ptr<CMOSSetting> getCMOSSetting_Menu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                 std::uint16_t key, MenuWalk& walk) {
  if (walk.depth >= kMaxDepth || walk.seen[node] || at(S, node) != 0) return nullptr;
  walk.seen[node] = true;
  std::size_t entry = word(S, node + 7u);
  for (; entry + 2 <= S.size(); entry += 3) {
    std::uint16_t item = word(S, entry);
    if (item == 0) break;
    std::unique_ptr<CMOSSetting> found;
    switch (at(S, item)) {
      case 5: found = getCMOSSetting_SubMenu(S, T, item, key, walk); break;
      case 6: found = getCMOSSetting_TwoPart(S, T, item, key); break;
      default: break;
    }
    if (found) return found;
  }
  return nullptr;
}

std::unique_ptr<CMOSSetting> getCMOSSetting_SubMenu(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                    std::uint16_t key, MenuWalk& walk) {
  ++walk.depth;
  auto found = getCMOSSetting_Menu(S, T, word(S, node + 13u), key, walk);
  --walk.depth;
  return found;
}

std::unique_ptr<CMOSSetting> getCMOSSetting_TwoPart(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                    std::uint16_t key) {
  std::uint16_t value = word(S, node + 13u);
  std::unique_ptr<CMOSSetting> found;
  switch (at(S, value)) {
    case 9: found = getCMOSSetting_BracketF(S, T, value, key); break;
    case 12: found = getCMOSSetting_MCF(S, T, value, key); break;
    default: return nullptr;
  }
  if (!found) return nullptr;
  found->setDescription(text_ref(T, word(S, node + 11u)));
  std::uint16_t helpNode = word(S, node + 9u);
  auto help = std::make_unique<CMOSHelp>();
  help->setTitle(text_ref(T, word(S, helpNode + 5u)));
  std::size_t list = word(T, word(S, helpNode + 7u));
  for (; list + 1 < T.size(); list += 2) {
    std::uint16_t line = word(T, list);
    if (line == 0) break;
    help->insertHelpString(text_at(T, line));
  }
  found->setHelp(std::move(help));
  return found;
}

std::unique_ptr<CMOSSetting> getCMOSSetting_BracketF(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                     std::uint16_t key) {
  std::uint16_t inner = word(S, node + 5u);
  if (at(S, inner) != 12) return nullptr;
  return getCMOSSetting_MCF(S, T, inner, key);
}

std::unique_ptr<CMOSSetting> getCMOSSetting_MCF(const SetupBytes& S, const SetupBytes& T, std::uint16_t node,
                                                std::uint16_t key) {
  if (word(S, node + 9u) != key) return nullptr;
  auto s = std::make_unique<CMOSSetting>();
  std::size_t list = word(S, node + 5u);
  for (; list + 1 < S.size(); list += 2) {
    std::uint16_t choice = word(S, list);
    if (choice == 0) break;
    s->insertChoice(CMOSChoice(text_ref(T, word(S, choice)), at(S, choice + 4u)));
    s->setByteOffs(static_cast<std::uint8_t>(key >> 8));
    s->setBitOffs(static_cast<std::uint8_t>((key >> 4) & 0x0F));
    s->setNBits(static_cast<std::uint8_t>((key & 0x0F) + 1));
  }
  return s;
}

}  // namespace cmoscfg
