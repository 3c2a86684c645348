// Where the monitoring daemon's ACL stanza file, its shipped default copy
// and the lock file every writer takes are: the daemon's own settings
// (KZ_CFG_DIR, else KZ_TAV_VAR_DIR/cfg, default /var/kz/cfg; the lock under
// KZ_TAV_VAR_DIR/lck, default /var/kz/lck; the default copy under
// KZ_TAV_INSTALL_DIR/cfg, default /usr/sbin/norq/cfg).
#pragma once

#include <string>

namespace aclfile {

std::string acl_path();           // .../cfg/kztav.acls
std::string default_acl_path();   // .../norq/cfg/kztav.acls
std::string lock_path();          // .../lck/kztav.acls.lock

// Takes the write lock on the whole lock file (created 0660) without
// waiting, `attempts` times one second apart. The descriptor, or -1 with
// *err set to errno (EAGAIN when another process still holds it).
int lock_acl_file(const std::string& path, int attempts, int* err);
void unlock_acl_file(int fd);

}  // namespace aclfile
