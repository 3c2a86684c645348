/*
 * Answers permission questions straight from the bytes of a compiled ACL buffer and keeps a
 * process-wide table of functions that match identities for expanded entries. Both evaluators
 * check their arguments and the buffer head, get the sub-ACL of the wanted type from
 * sec__find_subacl, then walk it with each_entry and a lambda that takes the permission bits.
 * Expanded entries need a table look-up first, which hands back a bare function pointer once the
 * mutex is free again. Each public function runs init before it can reach that mutex.
 */
#include "platform/kz_acl/acl_eval.h"

#include <pthread.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_view.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/wire/byte_order.h"

using namespace acl;

namespace {

struct Expander {
  char mnemonic[20];
  sec_id_expander_t function;
};

struct AclState {
  // Guards count and table; both are read and changed only between lock() and unlock().
  pthread_mutex_t mutex;
  int count;
  Expander* table;
};

AclState acl__state;
pthread_once_t acl__init_once_block = PTHREAD_ONCE_INIT;

// Must run once per process: a second run would forget the registered table and set up anew a
// mutex that may be held.
void acl__state_init() {
  std::memset(&acl__state, 0, sizeof acl__state);
  pthread_mutex_init(&acl__state.mutex, nullptr);
}

void init() { pthread_once(&acl__init_once_block, acl__state_init); }

int lock() {
  int e = pthread_mutex_lock(&acl__state.mutex);
  return e ? fail(kInternal, kMsgStateLock, "kzacl_init", __LINE__, e) : 0;
}

int unlock() {
  int e = pthread_mutex_unlock(&acl__state.mutex);
  return e ? fail(kInternal, kMsgStateLock, "kzacl_init", __LINE__, e) : 0;
}

int check_buffer(const sec_buffer_s* acl) {
  const auto* p = static_cast<const std::uint8_t*>(acl->value);
  // The length is tested first so that the head bytes are read only when they exist; the signed
  // comparison also turns away a negative length.
  if (acl->length < static_cast<std::int32_t>(kHeadSize) || !p || p[kHeadId] != kAclId || p[kHeadVersion] != kAclVersion)
    return fail(kBadAcl, kMsgNotAcl);
  // The walks below load their numbers with a fixed byte order, so a buffer marked with another
  // order is refused here, not converted.
  if (p[kHeadOrder] != kOrderHost) return fail(kBadAcl, kMsgAddOrder);
  return 0;
}

// Walks the entries of a sub-ACL found in a checked buffer; f(entry) returns
// true to stop. 0, or 42 for an entry that does not fit: the buffer is the
// caller's or a cache file's bytes, so every entry is bounded by its sub-ACL
// and its identity must end in its zero before it is compared.
template <typename F>
int each_entry(const sec_subacl_s* sub, F f) {
  SubHead h;
  std::uint32_t avail = load_u32(sub + kSubLength, ByteOrder::kLittle);
  if (!read_subhead(sub, avail, &h)) return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
  // Entries follow the fixed head and the mechanism text: with a mech_len of 8 the first lies at
  // kSubHeadSize + 8, and each next one e.size further on.
  std::size_t pos = kSubHeadSize + h.mech_len;
  for (std::uint32_t i = 0; i < h.count; ++i) {
    EntryView e;
    if (!read_entry(sub + pos, avail - pos, &e) || (has_identity(h.type) && !terminated(e.identity, e.id_len)))
      return fail(kBadAcl, kMsgCorrupt, "kzacl_acl", __LINE__);
    // A stop and a walk to the end both return 0, so a caller needs its own flag to tell whether
    // something matched. Entries after the stop are not examined.
    if (f(e)) return 0;
    pos += e.size;
  }
  return 0;
}

std::uint32_t entry_count(const sec_subacl_s* sub) { return load_u32(sub + kSubCount, ByteOrder::kLittle); }

}  // namespace

int sec__register_id_expander(const char* mnemonic, sec_id_expander_t function) {
  cu_set_no_error_1();
  init();
  api_entry(74, 75, "mech=%s", mnemonic ? mnemonic : "<null>");
  int rc = 0;
  if (!mnemonic)
    rc = fail(kBadParam, kMsgParam, "acl__register_id_expander", 1, 0);
  else if (!function)
    rc = fail(kBadParam, kMsgParam, "acl__register_id_expander", 2, 0);
  else if (!*mnemonic || std::strlen(mnemonic) > SEC_ACL_MNEMONIC_MAX)
    rc = fail(kBadParam, kMsgExpMech);
  // A failed lock() skips the whole block, unlock included. Once locked, the mutex is released
  // even when realloc fails, and the first error is the one returned.
  if (rc == 0 && (rc = lock()) == 0) {
    // Grows by one slot and may move the table, so no pointer to an Expander may be kept outside
    // the lock. On failure the old table and count still stand.
    void* p = std::realloc(acl__state.table, (static_cast<std::size_t>(acl__state.count) + 1) * sizeof(Expander));
    if (!p) {
      rc = fail(kNoMemory, kMsgMemory, "acl__register_id_expander",
                static_cast<int>((acl__state.count + 1) * sizeof(Expander)));
    } else {
      acl__state.table = static_cast<Expander*>(p);
      Expander& x = acl__state.table[acl__state.count];
      std::memset(&x, 0, sizeof x);
      std::strcpy(x.mnemonic, mnemonic);
      x.function = function;
      ++acl__state.count;
    }
    int urc = unlock();
    if (rc == 0) rc = urc;
  }
  api_exit(77, 78, 78, rc);
  return rc;
}

int sec__get_id_expander(const char* mnemonic, sec_id_expander_t* function) {
  init();
  *function = nullptr;
  if (int rc = lock()) return rc;
  // The scan runs in order of registration; a null mnemonic skips it and leaves the function null.
  for (int i = 0; mnemonic && i < acl__state.count; ++i)
    if (strcasecmp(acl__state.table[i].mnemonic, mnemonic) == 0) {
      *function = acl__state.table[i].function;
      break;
    }
  return unlock();
}

int sec__single_acle_perm(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, const char* identity,
                          kz_uint32_t* permissions) {
  cu_set_no_error_1();
  init();
  api_entry(79, 80, "type=%d mech=%s id=%s", type, mnemonic ? mnemonic : "<null>", identity ? identity : "<null>");
  std::uint64_t t0 = perf_start();
  int rc = 0;
  if (!acl) rc = fail(kBadParam, kMsgParam, "sec__single_acle_perm", 1, 0);
  else if (!permissions) rc = fail(kBadParam, kMsgParam, "sec__single_acle_perm", 5, 0);
  else if ((rc = check_buffer(acl)) == 0) {
    if (type != SEC_ACLE_UNAUTH && type != SEC_ACLE_ANYOTHER && type != SEC_ACLE_USER && type != SEC_ACLE_EXPANDED)
      rc = fail(kBadParam, kMsgEvalType, type);
    else if (has_mechanism(type) && (!mnemonic || !*mnemonic))
      rc = fail(kBadParam, kMsgEvalMech);
    else if (has_mechanism(type) && (!identity || !*identity))
      rc = fail(kBadParam, kMsgEvalId);
  }
  // Refused arguments or buffers leave *permissions untouched; from here on it starts at zero, so
  // a call without a match grants no bits.
  if (rc == 0) {
    *permissions = 0;
    sec_subacl_s* sub = nullptr;
    rc = sec__find_subacl(acl, type, mnemonic, &sub);
    const char* mech = has_mechanism(type) ? mnemonic : "";
    if (rc == 0 && !sub) {
      rc = fail(kBadEntry, kMsgNoMatch, type, mech, "");
    } else if (rc == 0 && (type == SEC_ACLE_UNAUTH || type == SEC_ACLE_ANYOTHER)) {
      // These types hold at most one entry; with two there would be no telling which bits count,
      // so the buffer is refused as corrupt.
      if (entry_count(sub) > 1) {
        rc = fail(kBadAcl, kMsgSubCount, "kzacl_acl", __LINE__);
      } else {
        bool got = false;
        rc = each_entry(sub, [&](const EntryView& e) {
          *permissions = e.perms;
          return got = true;
        });
        // A plain sub-ACL without its entry (a caller's buffer) has no bits
        // to give: answered as no matching entry.
        if (rc == 0 && !got) rc = fail(kBadEntry, kMsgNoMatch, type, mech, "");
      }
    } else if (rc == 0 && type == SEC_ACLE_USER) {
      bool got = false;
      rc = each_entry(sub, [&](const EntryView& e) {
        // Relies on identities sorted ascending without regard to case: looking for "bob", the
        // walk passes "alice" (c > 0) and ends at "carol" (c < 0). Entries stored out of that
        // order could be missed.
        int c = strcasecmp(identity, e.identity);
        if (c == 0) {
          *permissions = e.perms;
          got = true;
        }
        return c <= 0;
      });
      if (rc == 0 && !got) rc = fail(kBadEntry, kMsgNoMatch, type, mech, identity);
    } else if (rc == 0) {
      sec_id_expander_t expander = nullptr;
      rc = sec__get_id_expander(mnemonic, &expander);
      bool got = false;
      // Without a registered expander no entry can match, and the call ends as no matching entry.
      if (rc == 0 && expander)
        rc = each_entry(sub, [&](const EntryView& e) {
          // Zero means a match; any other result moves on to the next entry. Sort order says
          // nothing about what an expander accepts, so there is no early end as for users.
          if (expander(identity, e.identity) == 0) {
            *permissions = e.perms;
            return got = true;
          }
          // Clears whatever error the expander left on the thread, so that a later match does not
          // return 0 with a stale error behind it.
          cu_set_no_error_1();
          return false;
        });
      if (rc == 0 && !got) rc = fail(kBadEntry, kMsgNoMatch, type, mech, identity);
    }
  }
  perf_point(7, 2, t0, "single-entry evaluation");
  api_exit(82, 83, 84, rc);
  return rc;
}

int sec__group_acles_perm(sec_buffer_s* acl, int count, sec_acl_group_s* groups, kz_uint32_t* permissions) {
  cu_set_no_error_1();
  init();
  api_entry(85, 86, "count=%d", count);
  std::uint64_t t0 = perf_start();
  int rc = 0;
  if (!acl) rc = fail(kBadParam, kMsgParam, "sec__group_acles_perm", 1, 0);
  else if (count > 0 && !groups) rc = fail(kBadParam, kMsgParam, "sec__group_acles_perm", 3, 0);
  else if (!permissions) rc = fail(kBadParam, kMsgParam, "sec__group_acles_perm", 4, 0);
  else rc = check_buffer(acl);
  if (rc == 0) {
    *permissions = 0;
    // A count of 0 succeeds without looking for the sub-ACL. A negative count comes in here, runs
    // no loop round and ends as no matching entry.
    if (count != 0) {
      sec_subacl_s* sub = nullptr;
      rc = sec__find_subacl(acl, SEC_ACLE_GROUP, nullptr, &sub);
      if (rc == 0 && !sub) rc = fail(kBadEntry, kMsgNoMatch, SEC_ACLE_GROUP, "", "");
      bool any = false;
      for (int g = 0; rc == 0 && g < count; ++g) {
        const char* name = groups[g].name;
        if (!name) continue;  // a group without a name matches none and must not be compared
        // Each name starts again at the first entry, so the caller's groups may come in any order
        // and repeats add nothing. Groups with bits 0x1 and 0x4 together give 0x5.
        rc = each_entry(sub, [&](const EntryView& e) {
          int c = strcasecmp(name, e.identity);
          if (c == 0) {
            *permissions |= e.perms;
            any = true;
          }
          return c <= 0;
        });
      }
      if (rc == 0 && !any) rc = fail(kBadEntry, kMsgNoMatch, SEC_ACLE_GROUP, "", "");
    }
  }
  perf_point(8, 2, t0, "group evaluation");
  api_exit(88, 89, 90, rc);
  return rc;
}
