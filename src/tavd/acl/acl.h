// Access control: which client identities may do what to which resource classes,
// from the stanza file "kztav.acls" of the configuration directory (the installed
// copy when that is missing, built-in ACLs when both are), and the check that command
// processing makes for every tracking block before it reaches a resource manager.
// Main thread.
//
// File: a stanza header starts in column 1 with a class name, "OTHER" (the ACL of
// every class without a stanza) or "DEFAULT" (consulted after the class's own);
// entry lines start with a blank or tab: "[unix:|host:|none:]<identity> <C|R|*>
// [<permissions>]". "#" as the first non-blank character ignores a line, a later "#"
// ends it; "//" outside double quotes ends it. Permission letters: q 0x1, l 0x2, e 0x4,
// v 0x8, r 0xF, d 0x10, c 0x20, s 0x40, o 0x80, w 0xF0, a 0x100, x 0x200; no letter may
// repeat a bit already given. An identity "*" matches every authenticated network
// identity, one without "@" a host, one with "@" the whole identity; "LOCALHOST" names
// this node. The first matching entry decides; no match denies.
//
// Built-in ACLs (no file anywhere): root on this node has every permission, every
// identity of this node may query, list, register events and validate handles. The
// fallback after an unusable file at start-up keeps only root on this node.
//
// A tracking block without an identity record is granted only when the daemon made
// it itself (not from a client, no peer origin); a client's or a peer's block without
// one is denied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cmd_trkng_blk;

inline constexpr std::uint32_t kEyeAcl = 0x41434C43;  // 'ACLC'

struct acl_entry {
  std::uint32_t perms = 0;
  std::uint8_t otype = 0;   // 1 class, 2 resources, 3 both
  std::uint8_t utype = 0;   // 1 network identity, 2 mapped local identity
  std::uint16_t flags = 0;  // 1 the identity names a host, 2 it is "*"
  std::string identity;
};
enum : std::uint16_t { ACLE_HOST = 1, ACLE_STAR = 2 };

struct acl {
  std::uint32_t eye = kEyeAcl;
  int ref_count = 0;
  std::vector<acl_entry> entries;
  int max = 16;  // room for entries: 16 at first, growing by 16
};

extern acl* default_acl;

// Mode 0 reads the file, mode 1 installs the fallback. 0 when new ACLs were
// installed, 1 when the old ones stay (the error is written to standard error,
// which is the daemon's log).
int acl_refresh(int mode);
// 0 granted, 1 denied.
int acl_check(cmd_trkng_blk* ctb, int unused);
// Lowers the reference count; frees the ACL when it drops below 1.
void acl_free_acl(acl* a);
// Writes every class's ACL and the DEFAULT ACL to the trace (level above 1).
void acl_dump();

// The permission bits command `slot` of a block needs: the command table's word, or
// for an action its definition's permissions (set by the command layer).
extern std::uint32_t (*acl_required_perms)(const cmd_trkng_blk* ctb, int slot);

// The identity parts of an identity record; false when the record does not fit.
struct acl_identity {
  std::string network, host, mapped;
};
bool acl_parse_identity(const std::uint8_t* record, std::uint32_t length, acl_identity* out);
