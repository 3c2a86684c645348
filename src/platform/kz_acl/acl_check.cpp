// Validation and byte-order conversion of compiled buffers.
#include <cstring>
#include <string>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_view.h"
#include "proto/wire/byte_order.h"

using namespace acl;

namespace {

constexpr const char* kModule = "kzacl_acl";

// Swaps a 16- or 32-bit field from the other order into host order.
void swap16(std::uint8_t* p) { store_u16(p, load_u16(p, ByteOrder::kBig), ByteOrder::kLittle); }
void swap32(std::uint8_t* p) { store_u32(p, load_u32(p, ByteOrder::kBig), ByteOrder::kLittle); }

}  // namespace

int sec__check_acl_buffer(sec_buffer_s* acl) {
  if (!acl || !acl->value || acl->length < static_cast<std::int32_t>(kHeadSize))
    return fail(kBadAcl, kMsgShort, acl ? acl->length : 0, kModule, __LINE__);
  const auto* p = static_cast<const std::uint8_t*>(acl->value);
  const std::size_t len = static_cast<std::size_t>(acl->length);
  const std::size_t count = load_u16(p + kHeadCount, ByteOrder::kLittle);
  std::size_t walk = kHeadSize, expected = kHeadSize;
  int result = 0;
  for (std::size_t s = 0; s < count; ++s) {
    if (walk != expected) return fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
    const std::size_t start = walk;
    // The type, mnemonic-length and count checks read only the fixed head;
    // they come before the bounds of the sub-ACL, as a sub-ACL is judged by
    // its head first.
    if (len - start < kSubHeadSize) return fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
    const std::uint8_t type = p[start + kSubType], mech_len = p[start + kSubMechLen];
    if (!valid_type(type)) return fail(kBadAcl, kMsgSubType, type, kModule, __LINE__);
    if (!has_mechanism(type)) {
      if (mech_len != 0) return fail(kBadAcl, kMsgSubMech, type, kModule, __LINE__);
      if (type != SEC_ACLE_GROUP && load_u32(p + start + kSubCount, ByteOrder::kLittle) > 1)
        return fail(kBadAcl, kMsgSubCount, kModule, __LINE__);
    } else if (mech_len < 2 || mech_len > SEC_ACL_MNEMONIC_MAX + 1) {
      return fail(kBadAcl, kMsgMechLen, mech_len, kModule, __LINE__);
    }
    SubHead h;
    if (!read_subhead(p + start, len - start, &h, false)) return fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
    expected = start + h.length;
    if (has_mechanism(h.type)) {
      // The mnemonic as far as its length goes: it may have no zero of its own.
      if (!terminated(h.mnemonic, h.mech_len))
        return fail(kBadAcl, kMsgMech, std::string(h.mnemonic, strnlen(h.mnemonic, h.mech_len)).c_str(), kModule,
                    __LINE__);
    }
    walk = start + kSubHeadSize + h.mech_len;
    result = 0;
    for (std::uint32_t i = 0; i < h.count; ++i) {
      EntryView e;
      if (!read_entry(p + walk, expected - walk, &e)) return fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
      if (e.version != kEntryVersion) {
        result = fail(kBadEntry, kMsgEntryVersion, e.version, kModule, __LINE__);
        break;
      }
      if (!has_identity(h.type) && e.id_len != 0) {
        result = fail(kBadEntry, kMsgPlainId, kModule, __LINE__);
        break;
      }
      if (has_identity(h.type) && !terminated(e.identity, e.id_len)) {
        result = fail(kBadEntry, kMsgIdLen, kModule, __LINE__);
        break;
      }
      walk += e.size;
    }
    // Entries that end short of the length, or an entry error, leave the walk
    // where it stopped: a following sub-ACL then fails the start check.
  }
  // The last sub-ACL too must end where its entries end, although no later
  // sub-ACL starts there: the editors work on such a buffer by entries and by
  // lengths, and bytes hidden after the last entry make an edit of it leave a
  // buffer this check refuses (an edit that answers success with a damaged
  // ACL).
  if (count > 0 && result == 0 && walk != expected) return fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
  return result;
}

int sec_convert_acl_to_host(int check, sec_buffer_s* acl) {
  api_entry(55, 56, "check=%d acl=%p", check, static_cast<void*>(acl));
  int rc = 0;
  if (!acl) {
    rc = fail(kBadParam, kMsgParam, "sec_convert_acl_to_host", 2, 0);
  } else if (acl->length < static_cast<std::int32_t>(kHeadSize) || !acl->value ||
             static_cast<std::uint8_t*>(acl->value)[kHeadId] != kAclId ||
             static_cast<std::uint8_t*>(acl->value)[kHeadVersion] != kAclVersion) {
    rc = fail(kBadAcl, kMsgNotAcl);
  } else if (static_cast<std::uint8_t*>(acl->value)[kHeadOrder] == kOrderHost) {
    trace(ACL_TRACE_INFO, 1, 92, "buffer already in host order");
    if (check) rc = sec__check_acl_buffer(acl);
  } else {
    trace(ACL_TRACE_INFO, 1, 94, "buffer being converted");
    auto* p = static_cast<std::uint8_t*>(acl->value);
    const std::size_t len = static_cast<std::size_t>(acl->length);
    swap16(p + kHeadCount);
    const std::size_t count = load_u16(p + kHeadCount, ByteOrder::kLittle);
    std::size_t walk = kHeadSize, expected = kHeadSize;
    for (std::size_t s = 0; s < count && rc == 0; ++s) {
      const std::size_t start = walk;
      if (start != expected || len - start < kSubHeadSize) {
        rc = fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
        break;
      }
      swap32(p + start + kSubLength);
      swap32(p + start + kSubCount);
      SubHead h;
      if (!read_subhead(p + start, len - start, &h)) {
        rc = fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
        break;
      }
      expected = start + h.length;
      walk = start + kSubHeadSize + h.mech_len;
      for (std::uint32_t i = 0; i < h.count; ++i) {
        if (expected - walk < kEntryHeadSize) {
          rc = fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
          break;
        }
        swap32(p + walk + kEntryPerms);
        swap16(p + walk + kEntryIdLen);
        EntryView e;
        if (!read_entry(p + walk, expected - walk, &e)) {
          rc = fail(kBadAcl, kMsgCorrupt, kModule, __LINE__);
          break;
        }
        walk += e.size;
      }
    }
    if (rc == 0 && count != 0) p[kHeadOrder] = kOrderHost;
    // A swapped buffer is checked as well: it comes from a file another host
    // wrote, and its bytes are no more trusted for having been turned round.
    if (rc == 0 && check && count != 0) rc = sec__check_acl_buffer(acl);
  }
  api_exit(58, 59, 59, rc);
  return rc;
}
