/*
 * Converts between permission letters and bit masks by searching a template set, the eleven
 * built-in ones unless the caller brings its own. The two public functions check their output
 * pointer and set an empty result first, then leave the work to their sec__ counterparts.
 */
#include "platform/kz_acl/acl_perms.h"

#include "platform/kz_acl/acl_codes.h"

sec_perm_template_s acl__default_perm_list[11] = {
    {0x001, 'r', "read", "general purpose read operation"},
    {0x002, 'w', "write", "general purpose write operation"},
    {0x004, 'c', "control", "general purpose control operation"},
    {0x008, 'x', "execute", "general purpose execute operation"},
    {0x010, 'C', "cancel", "general purpose cancel operation"},
    {0x020, 'q', "query", "TAV query resource operation"},
    {0x040, 'l', "list", "TAV enumerate resource operation"},
    {0x080, 'e', "event", "TAV event registration/unregistration/quering"},
    {0x100, 'd', "define", "TAV define/undefine resource"},
    {0x200, 'v', "validate", "TAV validate resource handle operation"},
    {0x400, 's', "set", "TAV set attribute operation"},
};

// The count must follow the length of the list, since count_of hands it to the searches as their
// bound.
sec_perm_set_s acl__default_perm_set = {11, acl__default_perm_list};

namespace {

const sec_perm_set_s* usable(const sec_perm_set_s* set) {
  if (!set) return &acl__default_perm_set;
  return set;
}

// A set without templates counts as empty, not as a request for the default: every letter or bit
// is then unknown.
int count_of(const sec_perm_set_s* s) { return s->templates && s->count > 0 ? s->count : 0; }

}  // namespace

int sec__translate_perms(const char* letters, sec_perm_set_s* set, sec_acle_s* entry) {
  const sec_perm_set_s* s = usable(set);
  for (const char* p = letters; p && *p; ++p) {
    int i = 0, n = count_of(s);
    while (i < n && s->templates[i].letter != *p) ++i;
    if (i == n) return acl::fail(acl::kOwnership, acl::kMsgPermLetter, *p);
    // Bits are added letter by letter, so "rw" gives 0x001 | 0x002 = 0x003, and "rz" leaves 0x001
    // in the entry although the call fails.
    entry->permissions |= s->templates[i].bit;
  }
  return 0;
}

int sec__translate_bitmask(kz_uint32_t mask, sec_perm_set_s* set, char* letters) {
  const sec_perm_set_s* s = usable(set);
  int out = 0;
  for (int b = 0; b < 32; ++b) {
    kz_uint32_t bit = kz_uint32_t{1} << b;
    if (!(mask & bit)) continue;
    // Templates are compared with one bit at a time, so a template that stands for several bits
    // never matches here.
    int i = 0, n = count_of(s);
    while (i < n && s->templates[i].bit != bit) ++i;
    if (i == n) {
      letters[out] = '\0';
      return acl::fail(acl::kOwnership, acl::kMsgPermBit, bit);
    }
    letters[out++] = s->templates[i].letter;
  }
  letters[out] = '\0';
  return 0;
}

int sec_translate_perms(const char* letters, sec_perm_set_s* set, kz_uint32_t* mask) {
  if (!mask) return acl::fail(acl::kBadParam, acl::kMsgParam, "sec_translate_perms", 3, 0);
  *mask = 0;
  if (!letters) return 0;
  sec_acle_s e{};
  int rc = sec__translate_perms(letters, set, &e);
  // A text with an unknown letter grants nothing: the bits of the letters
  // before it are not handed out as if they were the answer.
  if (rc == 0) *mask = e.permissions;
  return rc;
}

int sec_translate_bitmask(kz_uint32_t mask, sec_perm_set_s* set, char* letters) {
  if (!letters) return acl::fail(acl::kBadParam, acl::kMsgParam, "sec_translate_mask", 3, 0);
  letters[0] = '\0';
  if (mask == 0) return 0;
  return sec__translate_bitmask(mask, set, letters);
}
