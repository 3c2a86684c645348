#include "platform/kz_acl/acl_edit.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_utf8.h"
#include "platform/kz_acl/acl_view.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/wire/byte_order.h"

using namespace acl;

namespace {

bool empty_acl(const sec_buffer_s* b) { return b->length == 0 && !b->value; }

// Type and content checks of add and delete: messages 103 and 104.
int check_entry(const sec_acle_s* e) {
  if (!valid_type(e->type)) return fail(kBadEntry, kMsgEntryType, e->type);
  if (has_mechanism(e->type) && (!e->mnemonic[0] || !e->identity))
    return fail(kBadEntry, kMsgEntryNeeds, e->type);
  if (e->type == SEC_ACLE_GROUP && !e->identity) return fail(kBadEntry, kMsgEntryNeeds, e->type);
  return 0;
}

// Header checks of a non-empty buffer being changed: messages 100 to 102.
int check_header(const sec_buffer_s* acl) {
  const auto* p = static_cast<const std::uint8_t*>(acl->value);
  if (!p || acl->length < static_cast<std::int32_t>(kHeadSize) || p[kHeadId] != kAclId) return fail(kBadAcl, kMsgAddType);
  if (p[kHeadVersion] != kAclVersion) return fail(kBadAcl, kMsgAddVersion);
  if (p[kHeadOrder] != kOrderHost) return fail(kBadAcl, kMsgAddOrder);
  return 0;
}

std::uint32_t sub_length(const sec_subacl_s* s) { return load_u32(s + kSubLength, ByteOrder::kLittle); }

// Replaces old_len bytes at offset `at` of the buffer by the n bytes of
// `with` (n 0 removes them), growing or shrinking it. 0 or 6.
int splice(sec_buffer_s* acl, std::size_t at, std::size_t old_len, const void* with, std::size_t n, const char* who) {
  std::size_t len = static_cast<std::size_t>(acl->length);
  std::size_t new_len = len - old_len + n;
  // The buffer's length is a signed 32-bit field: a larger buffer could not
  // be handed back.
  if (new_len > 0x7fffffffu) return fail(kNoMemory, kMsgMemory, who, 0x7fffffff);
  auto* p = static_cast<std::uint8_t*>(acl->value);
  if (new_len > len) {
    void* q = std::realloc(p, new_len);
    if (!q) return fail(kNoMemory, kMsgMemory, who, static_cast<int>(new_len));
    p = static_cast<std::uint8_t*>(q);
    acl->value = p;
  }
  std::memmove(p + at + n, p + at + old_len, len - at - old_len);
  if (n) std::memcpy(p + at, with, n);
  if (new_len < len) {
    if (void* q = std::realloc(p, new_len ? new_len : 1)) acl->value = q;
  }
  acl->length = static_cast<std::int32_t>(new_len);
  return 0;
}

void set_count(sec_buffer_s* acl, std::size_t count) {
  store_u16(static_cast<std::uint8_t*>(acl->value) + kHeadCount, static_cast<std::uint16_t>(count), ByteOrder::kLittle);
}

std::size_t get_count(const sec_buffer_s* acl) {
  return load_u16(static_cast<const std::uint8_t*>(acl->value) + kHeadCount, ByteOrder::kLittle);
}

// The offset just past the last sub-ACL: a new one goes there, before any
// bytes a buffer carries after its sub-ACLs. 0, or 42 for a corrupt buffer.
int subacls_end(const sec_buffer_s* acl, std::size_t* end) {
  const auto* p = static_cast<const std::uint8_t*>(acl->value);
  std::size_t len = static_cast<std::size_t>(acl->length), pos = kHeadSize;
  for (std::size_t i = 0, n = get_count(acl); i < n; ++i) {
    SubHead h;
    if (!read_subhead(p + pos, len - pos, &h)) return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
    pos += h.length;
  }
  *end = pos;
  return 0;
}

// Appends the entries of the sub-ACL to the list.
int list_subacl(sec_subacl_s* sub, sec_aclelist_s* list) {
  sec_acltree_s* tree = nullptr;
  int rc = sec__subacl_to_acltree(sub, &tree);
  if (rc == 0) rc = sec__acltree_to_aclelist(tree, list);
  sec__free_acltree(tree);
  return rc;
}

int check_list_buffer(const sec_buffer_s* acl) {
  if (empty_acl(acl)) return 0;
  const auto* p = static_cast<const std::uint8_t*>(acl->value);
  if (!p || acl->length < static_cast<std::int32_t>(kHeadSize) || p[kHeadId] != kAclId || p[kHeadVersion] != kAclVersion)
    return fail(kBadAcl, kMsgNotAcl);
  // A buffer of the other byte order would be listed with every length and
  // permission turned round: refused as the editing routines refuse it,
  // until it is converted.
  if (p[kHeadOrder] != kOrderHost) return fail(kBadAcl, kMsgAddOrder);
  return 0;
}

}  // namespace

int sec_create_acle(kz_uint8_t type, kz_uint32_t permissions, const char* mnemonic, const char* identity,
                    sec_acle_s** entry) {
  api_entry(40, 41, "type=%d perms=0x%x", type, permissions);
  int rc = 0;
  if (!valid_type(type))
    rc = fail(kBadParam, kMsgParam, "sec_create_acle", 1, type);
  else if (has_mechanism(type) && (!mnemonic || !*mnemonic || std::strlen(mnemonic) > SEC_ACL_MNEMONIC_MAX))
    rc = fail(kBadParam, kMsgParam, "sec_create_acle", 3, 0);
  else if (has_identity(type) && (!identity || !*identity))
    rc = fail(kBadParam, kMsgParam, "sec_create_acle", 4, 0);
  else if (!entry)
    rc = fail(kBadParam, kMsgParam, "sec_create_acle", 5, 0);
  else
    rc = sec__create_acle(type, permissions, has_mechanism(type) ? mnemonic : nullptr,
                          has_identity(type) ? identity : nullptr, 1, entry);
  api_exit(43, 44, 44, rc);
  return rc;
}

void sec_release_acle(sec_acle_s* entry) {
  api_entry(45, 46, "entry=%p", static_cast<void*>(entry));
  sec__release_acle(entry);
  api_exit(48, 48, 48, 0);
}

int sec_display_acle_id(sec_acle_s* entry, char** mnemonic, char** identity) {
  api_entry(49, 50, "entry=%p", static_cast<void*>(entry));
  int rc = 0;
  if (!entry) rc = fail(kBadParam, kMsgParam, "sec_display_acle_id", 1, 0);
  else if (!mnemonic) rc = fail(kBadParam, kMsgParam, "sec_display_acle_id", 2, 0);
  else if (!identity) rc = fail(kBadParam, kMsgParam, "sec_display_acle_id", 3, 0);
  if (rc) {
    api_exit(52, 53, 54, rc);
    return rc;
  }
  *mnemonic = nullptr;
  *identity = nullptr;
  auto convert = [](const char* in, char** out) {
    std::size_t inlen = std::strlen(in) + 1, outlen = 0;
    return acl__convert_from_utf8(in, &inlen, out, &outlen);
  };
  switch (entry->type) {
    case SEC_ACLE_UNAUTH:
    case SEC_ACLE_ANYOTHER:
      break;
    case SEC_ACLE_USER:
    case SEC_ACLE_EXPANDED:
      if (!entry->mnemonic[0] || !entry->identity || !*entry->identity) {
        rc = fail(kBadEntry, kMsgDisplayId);
        break;
      }
      rc = convert(entry->mnemonic, mnemonic);
      if (rc == 0) rc = convert(entry->identity, identity);
      break;
    case SEC_ACLE_GROUP:
      if (!entry->identity || !*entry->identity) {
        rc = fail(kBadEntry, kMsgDisplayId);
        break;
      }
      rc = convert(entry->identity, identity);
      break;
    default:
      rc = fail(kBadEntry, kMsgDisplayType, entry->type);
  }
  if (rc) {
    std::free(*mnemonic);
    std::free(*identity);
    *mnemonic = *identity = nullptr;
  }
  if (trace_level(ACL_TRACE_API) >= 8 && rc == 0)
    trace(ACL_TRACE_API, 8, 54, "mech=%s id=%s", *mnemonic ? *mnemonic : "", *identity ? *identity : "");
  else
    api_exit(52, 53, 54, rc);
  return rc;
}

int sec_list_acl(sec_buffer_s* acl, sec_aclelist_s* list) {
  if (!acl) api_entry(20, 21, "acl=null");
  else api_entry(20, 23, "length=%d", acl->length);
  int rc = 0;
  if (!acl) rc = fail(kBadParam, kMsgParam, "sec_list_acl", 1, 0);
  else if (!list) rc = fail(kBadParam, kMsgParam, "sec_list_acl", 2, 0);
  if (rc == 0) {
    list->count = 0;
    list->entries = nullptr;
    rc = check_list_buffer(acl);
  }
  if (rc == 0 && !empty_acl(acl)) {
    auto* p = static_cast<std::uint8_t*>(acl->value);
    std::size_t len = static_cast<std::size_t>(acl->length), pos = kHeadSize, count = get_count(acl);
    for (std::size_t i = 0; i < count && rc == 0; ++i) {
      SubHead h;
      if (!read_subhead(p + pos, len - pos, &h)) {
        rc = fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
        break;
      }
      rc = list_subacl(p + pos, list);
      pos += h.length;
    }
    if (rc) sec_release_aclelist(list);
  }
  api_exit(25, 26, 27, rc);
  return rc;
}

int sec_list_acl_by_type(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, sec_aclelist_s* list) {
  if (!acl) api_entry(28, 29, "acl=null");
  else api_entry(28, 31, "length=%d type=%d mech=%s", acl->length, type, mnemonic ? mnemonic : "<null>");
  int rc = 0;
  if (!acl) rc = fail(kBadParam, kMsgParam, "sec_list_acl_by_type", 1, 0);
  else if (!valid_type(type)) rc = fail(kBadParam, kMsgParam, "sec_list_acl_by_type", 2, type);
  else if (has_mechanism(type) && mnemonic && (!*mnemonic || std::strlen(mnemonic) > SEC_ACL_MNEMONIC_MAX))
    rc = fail(kBadParam, kMsgParam, "sec_list_acl_by_type", 3, 0);
  else if (!list) rc = fail(kBadParam, kMsgParam, "sec_list_acl_by_type", 4, 0);
  if (rc == 0) {
    list->count = 0;
    list->entries = nullptr;
    rc = check_list_buffer(acl);
  }
  if (rc == 0 && !empty_acl(acl)) {
    auto* p = static_cast<std::uint8_t*>(acl->value);
    std::size_t len = static_cast<std::size_t>(acl->length), pos = kHeadSize, count = get_count(acl);
    const bool every = has_mechanism(type) && !mnemonic;
    for (std::size_t i = 0; i < count && rc == 0; ++i) {
      SubHead h;
      if (!read_subhead(p + pos, len - pos, &h)) {
        rc = fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
        break;
      }
      bool match = h.type == type && (every || !has_mechanism(type) ||
                                      (h.mnemonic && strcasecmp(h.mnemonic, mnemonic) == 0));
      if (match) {
        rc = list_subacl(p + pos, list);
        if (!every) break;
      }
      pos += h.length;
    }
    if (rc) sec_release_aclelist(list);
  }
  api_exit(33, 34, 35, rc);
  return rc;
}

void sec_release_aclelist(sec_aclelist_s* list) {
  api_entry(36, 37, "list=%p", static_cast<void*>(list));
  if (list && list->count > 0 && list->entries) {
    for (int i = 0; i < list->count; ++i) sec__release_acle(list->entries[i]);
    std::free(list->entries);
  }
  if (list) {
    list->count = 0;
    list->entries = nullptr;
  }
  api_exit(39, 39, 39, 0);
}

int sec_add_acle_to_acl(sec_acle_s* entry, sec_buffer_s* acl) {
  api_entry(60, 61, "entry=%p acl=%p", static_cast<void*>(entry), static_cast<void*>(acl));
  int rc = 0;
  if (!entry) rc = fail(kBadParam, kMsgParam, "sec_add_acle_to_acl", 1, 0);
  else if (!acl) rc = fail(kBadParam, kMsgParam, "sec_add_acle_to_acl", 2, 0);
  else if ((rc = check_entry(entry)) == 0 && !empty_acl(acl)) rc = check_header(acl);
  if (rc) {
    api_exit(63, 64, 64, rc);
    return rc;
  }
  bool fresh = false;
  if (empty_acl(acl)) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(kHeadSize));
    if (!p) {
      rc = fail(kNoMemory, kMsgMemory, "sec_add_acle_to_acl", static_cast<int>(kHeadSize));
      api_exit(63, 64, 64, rc);
      return rc;
    }
    p[0] = kAclId;
    p[1] = kAclVersion;
    p[2] = kOrderHost;
    p[3] = p[4] = 0;
    acl->value = p;
    acl->length = static_cast<std::int32_t>(kHeadSize);
    fresh = true;
  }
  sec_subacl_s* sub = nullptr;
  sec_acltree_s* tree = nullptr;
  sec_subacl_s* built = nullptr;
  rc = sec__find_subacl(acl, entry->type, entry->mnemonic, &sub);
  if (rc == 0 && sub) rc = sec__subacl_to_acltree(sub, &tree);
  if (rc == 0) rc = sec__add_acle_to_tree(0, entry, &tree);
  if (rc == 0) rc = sec__acltree_to_subacl(tree, &built);
  if (rc == 0 && !built) rc = fail(kInternal, kMsgInternal, "kzacl_acl", __LINE__, 0);
  if (rc == 0) {
    auto* base = static_cast<std::uint8_t*>(acl->value);
    std::size_t n = sub_length(built);
    if (sub) {
      rc = splice(acl, static_cast<std::size_t>(sub - base), sub_length(sub), built, n, "sec_add_acle_to_acl");
    } else if (get_count(acl) >= kMaxSubacls) {
      // The count field has 16 bits: one more sub-ACL would make the buffer
      // claim none.
      rc = fail(kInternal, kMsgInternal, "kzacl_acl", __LINE__, kBadAcl);
    } else {
      std::size_t count = get_count(acl), end = 0;
      rc = subacls_end(acl, &end);
      if (rc == 0) rc = splice(acl, end, 0, built, n, "sec_add_acle_to_acl");
      if (rc == 0) set_count(acl, count + 1);
    }
  }
  std::free(built);
  sec__free_acltree(tree);
  if (rc && fresh) {
    std::free(acl->value);
    acl->value = nullptr;
    acl->length = 0;
  }
  api_exit(63, 64, 64, rc);
  return rc;
}

int sec_del_acle_from_acl(sec_acle_s* entry, sec_buffer_s* acl) {
  api_entry(65, 66, "entry=%p acl=%p", static_cast<void*>(entry), static_cast<void*>(acl));
  int rc = 0;
  if (!entry) rc = fail(kBadParam, kMsgParam, "sec_del_acle_from_acl", 1, 0);
  else if (!acl) rc = fail(kBadParam, kMsgParam, "sec_del_acle_from_acl", 2, 0);
  else if ((rc = check_entry(entry)) == 0) rc = empty_acl(acl) ? fail(kBadAcl, kMsgListInvalid) : check_header(acl);
  sec_subacl_s* sub = nullptr;
  sec_acltree_s* tree = nullptr;
  sec_subacl_s* built = nullptr;
  if (rc == 0) rc = sec__find_subacl(acl, entry->type, entry->mnemonic, &sub);
  if (rc == 0 && !sub) {
    const char* mech = has_mechanism(entry->type) ? entry->mnemonic : "";
    const char* id = entry->type == SEC_ACLE_UNAUTH || entry->type == SEC_ACLE_ANYOTHER ? "" : entry->identity;
    rc = fail(kNotInAcl, kMsgNoSuchEntry, entry->type, mech, id ? id : "");
  }
  if (rc == 0) rc = sec__subacl_to_acltree(sub, &tree);
  if (rc == 0 && !tree) rc = fail(kBadEntry, kMsgNoSuchEntry, entry->type, entry->mnemonic, entry->identity ? entry->identity : "");
  if (rc == 0) rc = sec__del_acle_from_tree(entry, tree);
  if (rc == 0) rc = sec__acltree_to_subacl(tree, &built);
  if (rc == 0) {
    auto* base = static_cast<std::uint8_t*>(acl->value);
    std::size_t at = static_cast<std::size_t>(sub - base), old_len = sub_length(sub);
    if (built) {
      rc = splice(acl, at, old_len, built, sub_length(built), "sec_del_acle_from_acl");
    } else {
      std::size_t count = get_count(acl);
      rc = splice(acl, at, old_len, nullptr, 0, "sec_del_acle_from_acl");
      if (rc == 0) set_count(acl, count - 1);
    }
  }
  std::free(built);
  sec__free_acltree(tree);
  api_exit(68, 69, 69, rc);
  return rc;
}

int sec_release_acl(sec_buffer_s* acl) {
  api_entry(70, 71, "acl=%p", static_cast<void*>(acl));
  int rc = 0;
  if (acl && acl->value && acl->length > 0) {
    if (static_cast<std::uint8_t*>(acl->value)[0] != kAclId) {
      rc = fail_as(kBadAcl, kNoMemory, kMsgListInvalid);
    } else {
      std::free(acl->value);
      acl->value = nullptr;
      acl->length = 0;
    }
  } else if (acl && acl->value) {
    // A length of 0 or below with bytes: they are not an ACL this library made.
    rc = fail_as(kBadAcl, kNoMemory, kMsgListInvalid);
  }
  api_exit(73, 73, 73, rc);
  return rc;
}
