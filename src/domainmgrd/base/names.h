// What may name a domain or a domain identifier. Both become file names
// under the node's tree ("/var/kz/<id>", the link "/var/kz/<name>") and words
// of the domain list's lines, and both arrive from other nodes and from
// clients, so each is checked wherever it enters: not empty, at most its
// length, no '/', not "." or "..", no control character or blank (the domain
// files are read as blank-separated words, line by line: a name with a blank
// would be read back as its first word, one with a line end as two lines),
// and a name is none of the node's own entries of its tree ("IW", the node's
// no-domain definition, and the folders "cfg", "lck", "opctl"), whose place
// the domain's link would take. An identifier (this node writes it as a
// path component) also never begins with '-'.
#pragma once

#include <string>

namespace dmg {

// A domain's name and id reach every program of the node through the
// platform's cluster record, whose fields hold 63 characters (cu_cluster.h):
// a longer name would be defined here and then make every reader of the
// active domain fail, so it is refused when the domain is made.
inline constexpr std::size_t kMaxDomainNameLength = 63;
inline constexpr std::size_t kMaxDomainIdLength = 63;

// True for a text that is safe as one file name component of at most `max` bytes.
bool is_safe_file_name(const char* text, std::size_t max);
bool is_valid_domain_name(const char* name);
// True for a name the node's tree holds for itself (see above).
bool is_node_tree_entry(const char* name);
// A domain identifier as this node writes it: a peer domain's (22 characters,
// no '-') or another definition's, always a safe file name.
bool is_valid_domain_id(const char* id);
// A peer domain's identifier: exactly 22 characters, no '-' (other kinds of
// cluster definition are left alone by the manager).
bool is_peer_domain_id(const char* id);

// True when `cname` is exactly (case-sensitive) the name of one of the
// product's own resource classes, those the system's resource managers serve.
bool isNORQResourceClass(const char* cname);

}  // namespace dmg
