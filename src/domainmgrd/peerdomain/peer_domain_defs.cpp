/*
 * Holds the class's constant tables and turns the quorum type rows into a validity check and into
 * a structured-data list, so both follow the same table.
 */
#include "domainmgrd/peerdomain/peer_domain_defs.h"

#include <cstdlib>
#include <cstring>

namespace dmg {

const std::uint8_t PeerDomainReqdAttrList[2] = {0x01, 0x00};
const std::uint8_t PeerDomainInvAttrList[2] = {0x1e, 0x01};

const QuorumTypeRow availQuorumTypes[5] = {{0, "Normal"}, {1, "Quick"}, {2, "Override"}, {3, "VELDT"}, {0xffff, nullptr}};

int IsQuorumTypeAvailable(unsigned qtype) {
  // The name test keeps the end row from matching, so 0xffff is refused although the table holds
  // that value.
  for (const QuorumTypeRow& r : availQuorumTypes)
    if (r.name && r.value == qtype) return 1;
  return 0;
}

kz_array_t* BuildAvailQuorumTypeList() {
  // An array of 4 pointers to structured data, then the 4 structured data of
  // 2 elements, in one block.
  const unsigned count = 4;
  std::size_t arr = KZ_ARRAY_SIZE(count);
  std::size_t sd = KZ_SD_SIZE(2);
  auto* block = static_cast<unsigned char*>(std::calloc(1, arr + count * sd));
  if (!block) return nullptr;
  auto* a = reinterpret_cast<kz_array_t*>(block);
  a->count = count;
  for (unsigned i = 0; i < count; ++i) {
    auto* s = reinterpret_cast<kz_structured_data_t*>(block + arr + i * sd);
    s->count = 2;
    s->elements[0].type = KZ_CHAR_PTR;
    // The names still point at the table's string literals, so freeing the block releases
    // everything and a reader must not write through or free them.
    s->elements[0].value.ptr_char = const_cast<char*>(availQuorumTypes[i].name);
    s->elements[1].type = KZ_UINT32;
    s->elements[1].value.val_uint32 = availQuorumTypes[i].value;
    a->elements[i].ptr_sd = s;
  }
  return a;
}

}  // namespace dmg
