// The daemon's cache of user and group records, for the identity check of
// connecting clients when the daemon authorises them itself.
//
// Records are fetched through the system's re-entrant look-ups on first use
// and kept until the database file changes (tested at most every 600 seconds)
// or the controller's refresh empties the cache. Dispatch thread only.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace user_auth {

struct UserRecord {
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
  std::string name;
};

struct GroupRecord {
  gid_t gid = 0;
  std::string name;
  std::vector<std::string> members;
  bool hasMemberList = false;
};

// The cached record, or null when the system has none. Valid until the next
// look-up of the same kind or a cleanup.
const UserRecord* get_etc_passwd(uid_t uid);
const GroupRecord* get_etc_group(gid_t gid);
// The group of that name (not cached: asked once at start-up).
bool find_group_by_name(const char* name, gid_t* gid);

// Empties both caches (the controller's refresh request).
void cleanup_user_authentication_cache();

// For tests: the database files and the freshness interval.
void SetDatabaseFiles(const char* passwdFile, const char* groupFile);
void SetFreshnessInterval(time_t seconds);
int CachedUsers();
int CachedGroups();

}  // namespace user_auth
