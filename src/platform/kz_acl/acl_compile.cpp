// Entry trees to sub-ACLs and compiled buffers, and back.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_view.h"
#include "proto/wire/byte_order.h"

using namespace acl;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { store_u32(b.data() + at, v, ByteOrder::kLittle); }

// Appends one entry; false when its identity cannot be stored.
bool append_entry(Bytes& b, const sec_acle_s* e) {
  std::size_t idlen = has_identity(e->type) && e->identity ? std::strlen(e->identity) + 1 : 0;
  if (idlen > kMaxIdentity + 1) return false;
  std::size_t at = b.size();
  b.resize(at + kEntryHeadSize + idlen);
  b[at + kEntryVersionOff] = kEntryVersion;
  store_u32(b.data() + at + kEntryPerms, e->permissions, ByteOrder::kLittle);
  store_u16(b.data() + at + kEntryIdLen, static_cast<std::uint16_t>(idlen), ByteOrder::kLittle);
  if (idlen) std::memcpy(b.data() + at + kEntryId, e->identity, idlen);
  return true;
}

}  // namespace

int sec__acltree_to_subacl(sec_acltree_s* tree, sec_subacl_s** out) {
  *out = nullptr;
  // The header comes from the first entry of a top-down walk, the entries in
  // tree order.
  std::vector<sec_acltree_s*> order, stack;
  sec_acltree_s* n = tree;
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    if (n->entry) order.push_back(n);
    n = n->right;
  }
  if (order.empty()) return 0;
  const sec_acle_s* head = nullptr;
  stack.assign(1, tree);
  while (!head && !stack.empty()) {
    sec_acltree_s* t = stack.back();
    stack.pop_back();
    if (t->entry) head = t->entry;
    if (t->right) stack.push_back(t->right);
    if (t->left) stack.push_back(t->left);
  }
  Bytes b;
  try {
    std::size_t mlen = has_mechanism(head->type) ? std::strlen(head->mnemonic) + 1 : 0;
    b.resize(kSubHeadSize + mlen);
    b[kSubType] = head->type;
    b[kSubMechLen] = static_cast<std::uint8_t>(mlen);
    if (mlen) std::memcpy(b.data() + kSubMech, head->mnemonic, mlen);
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, kMsgMemory, "sec__acltree_to_subacl", static_cast<int>(kSubHeadSize));
  }
  std::uint32_t count = 0;
  for (sec_acltree_s* t : order) {
    try {
      // The identity length field has 16 bits: a longer identity cannot be
      // written, and a length cut to 16 bits would misplace every record
      // after it.
      if (!append_entry(b, t->entry)) return fail(kInternal, kMsgInternal, "kzacl_acl", __LINE__, kBadEntry);
    } catch (const std::bad_alloc&) {
      return fail(kNoMemory, kMsgMemory, "sec__add_acle_to_subacl", static_cast<int>(b.size() + kEntryHeadSize));
    }
    ++count;
  }
  // A sub-ACL's length must fit the buffer's signed 32-bit length.
  if (b.size() > 0x7fffffffu) return fail(kInternal, kMsgInternal, "kzacl_acl", __LINE__, kBadAcl);
  put_u32(b, kSubLength, static_cast<std::uint32_t>(b.size()));
  put_u32(b, kSubCount, count);
  auto* p = static_cast<sec_subacl_s*>(std::malloc(b.size()));
  if (!p) return fail(kNoMemory, kMsgMemory, "sec__acltree_to_subacl", static_cast<int>(b.size()));
  std::memcpy(p, b.data(), b.size());
  *out = p;
  return 0;
}

int sec__acltrees_to_acl(sec_acltree_s** trees, int count, sec_buffer_s* acl) {
  acl->length = 0;
  acl->value = nullptr;
  Bytes b;
  try {
    b.assign({kAclId, kAclVersion, kOrderHost, 0, 0});
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, kMsgMemory, "sec__acltrees_to_acl", static_cast<int>(kHeadSize));
  }
  std::size_t subs = 0;
  for (int i = count - 1; i >= 0; --i) {
    sec_subacl_s* sub = nullptr;
    if (int rc = sec__acltree_to_subacl(trees[i], &sub)) return rc;
    if (!sub) continue;
    std::uint32_t len = load_u32(sub + kSubLength, ByteOrder::kLittle);
    // The sub-ACL count has 16 bits and the buffer's length 31: past them the
    // header would claim other sub-ACLs than those written.
    if (++subs > kMaxSubacls || b.size() + len > 0x7fffffffu) {
      std::free(sub);
      return fail(kInternal, kMsgInternal, "kzacl_acl", __LINE__, kBadAcl);
    }
    try {
      b.insert(b.end(), sub, sub + len);
    } catch (const std::bad_alloc&) {
      std::free(sub);
      return fail(kNoMemory, kMsgMemory, "sec__acltrees_to_acl", static_cast<int>(b.size() + len));
    }
    std::free(sub);
  }
  store_u16(b.data() + kHeadCount, static_cast<std::uint16_t>(subs), ByteOrder::kLittle);
  void* p = std::malloc(b.size());
  if (!p) return fail(kNoMemory, kMsgMemory, "sec__acltrees_to_acl", static_cast<int>(b.size()));
  std::memcpy(p, b.data(), b.size());
  acl->value = p;
  acl->length = static_cast<std::int32_t>(b.size());
  return 0;
}

int sec__subacl_to_acltree(sec_subacl_s* sub, sec_acltree_s** tree) {
  *tree = nullptr;
  SubHead h;
  // The sub-ACL was checked to lie within its buffer: its own length bounds it.
  std::uint32_t avail = sub ? load_u32(sub + kSubLength, ByteOrder::kLittle) : 0;
  if (!sub || !read_subhead(sub, avail, &h)) return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
  if ((h.type == SEC_ACLE_UNAUTH || h.type == SEC_ACLE_ANYOTHER) && h.count > 1) return fail(kBadAcl, kMsgTwoPlain);
  if (!valid_type(h.type) || (!has_mechanism(h.type) && h.mech_len != 0) || (has_mechanism(h.type) &&
                                 (h.mech_len < 2 || h.mech_len > SEC_ACL_MNEMONIC_MAX + 1 || !terminated(h.mnemonic, h.mech_len))))
    return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
  std::size_t pos = kSubHeadSize + h.mech_len;
  // Every entry must fit (each takes at least its 7-byte head): the bytes
  // come from a cache file or a caller's buffer, and the sub-ACL's own length
  // bounds them. Bytes after the last entry are left out of the tree.
  if (h.count > (avail - pos) / kEntryHeadSize) return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
  std::vector<EntryView> entries;
  try {
    entries.reserve(h.count);
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, kMsgMemory, "sec__subacl_to_acltree", static_cast<int>(h.count * sizeof(EntryView)));
  }
  for (std::uint32_t i = 0; i < h.count; ++i) {
    EntryView e;
    if (!read_entry(sub + pos, avail - pos, &e) || (has_identity(h.type) && !terminated(e.identity, e.id_len)))
      return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
    pos += e.size;
    entries.push_back(e);
  }
  // The entries of a search tree are inserted middle first, so that a sorted
  // sub-ACL gives a balanced tree; the tree order is the same either way.
  std::vector<std::size_t> order;
  if (h.type == SEC_ACLE_USER || h.type == SEC_ACLE_GROUP) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, entries.size()}};
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      auto [lo, hi] = ranges[r];
      if (lo >= hi) continue;
      std::size_t mid = lo + (hi - lo) / 2;
      order.push_back(mid);
      ranges.push_back({lo, mid});
      ranges.push_back({mid + 1, hi});
    }
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  }
  int rc = 0;
  for (std::size_t i : order) {
    const EntryView& e = entries[i];
    sec_acle_s* rec = nullptr;
    rc = sec__create_acle(h.type, e.perms, h.mnemonic, has_identity(h.type) ? e.identity : nullptr, 0, &rec);
    if (rc == 0) rc = sec__add_acle_to_tree(0, rec, tree);
    sec__release_acle(rec);
    if (rc) break;
  }
  if (rc) {
    sec__free_acltree(*tree);
    *tree = nullptr;
  }
  return rc;
}

int sec__find_subacl(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, sec_subacl_s** found) {
  *found = nullptr;
  if (!acl || !acl->value || acl->length < static_cast<std::int32_t>(kHeadSize)) return 0;
  auto* p = static_cast<std::uint8_t*>(acl->value);
  std::size_t len = static_cast<std::size_t>(acl->length);
  std::size_t count = load_u16(p + kHeadCount, ByteOrder::kLittle);
  std::size_t pos = kHeadSize;
  for (std::size_t i = 0; i < count; ++i) {
    SubHead h;
    // A length past the buffer's end is reported, not taken as "not found":
    // the walk would leave the buffer, and an editor that took it for
    // missing would add a second sub-ACL of the type.
    if (!read_subhead(p + pos, len - pos, &h)) return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
    if (h.type == type &&
        (!has_mechanism(type) || (h.mnemonic && mnemonic && strcasecmp(h.mnemonic, mnemonic) == 0))) {
      *found = p + pos;
      return 0;
    }
    pos += h.length;
  }
  return 0;
}
