// The topology daemon's packet key: a typed key file (the message security
// library's format, which the daemon reads from HB_KZKF_PATH) made from the
// domain key that every node of a domain holds, so that the topology daemons
// of a domain sign and check their packets with one key and no node needs a
// file of its own copied to it.
//
// The key is HMAC-SHA256 of a label under the domain key (an aes256_md5 key of
// 32 bytes), its version 31 bits of HMAC-SHA256 of another label: every node
// holding the same domain key makes the same key under the same version,
// whatever it held before, and a node holding another domain key makes
// another version, which the daemons refuse as a version they do not hold.
// The file holds that one key. When the domain key changes, the file's newest
// key has another version: a running daemon takes it as a key change at its
// next refresh and keeps accepting the key it replaced until it restarts.
//
// The domain key file must pass the reliable-messaging library's checks
// (regular file, owned by this user or root, mode 0600 or stricter).
// Blocking file I/O; any thread.
#pragma once

#include <string>

namespace subsysctl {

// "kz_pulsar.kf" in the directory of the domain key.
std::string packet_key_path(const std::string& domainKeyPath);

struct PacketKeyResult {
  bool ok = false;
  bool written = false;  // the file was (re)written; false: it held the key already
  int version = -1;      // the key's version
  std::string error;     // when not ok: why, naming the file
};

// Makes keyFile (mode 0600, replaced whole) hold the key of the domain key,
// unless it holds exactly that key already. When the domain key cannot be
// read, a keyFile left from an earlier key is removed, so that no daemon signs
// with a key the node no longer holds.
PacketKeyResult make_packet_key_file(const std::string& domainKeyPath, const std::string& keyFile);

}  // namespace subsysctl
