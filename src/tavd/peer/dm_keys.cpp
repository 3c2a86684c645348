#include "tavd/peer/dm_keys.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hostauth/keyfile/host_keys.h"
#include "hostauth/thl/thl_name.h"
#include "platform/kz_mss/host_keys.h"
#include "platform/kz_mss/typed_key.h"
#include "tavd/base/paths.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"

std::int64_t THL_timestamp = -1, QKF_timestamp = -1;
sec_skc_ctx_t skc_context = 0;

namespace {

constexpr int kMsgInternal = 137;  // 2610-218
std::vector<std::unique_ptr<dm_key_slot>> g_slots[DOMAIN_COUNT];
dm_key_slot g_local;
std::time_t g_stamped = 0;
bool g_cache = false;

std::int64_t mtime_of(char* name) {
  std::int64_t t = -1;
  struct stat st {};
  if (name && ::stat(name, &st) == 0)
    t = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::free(name);
  return t;
}

}  // namespace

void dm_refresh_key_stamps(bool force) {
  std::time_t now = std::time(nullptr);
  if (!force && g_stamped == now) return;
  g_stamped = now;
  char* thl = nullptr;
  THL_timestamp = sec__get_thl_filename(&thl) == 0 ? mtime_of(thl) : (std::free(thl), -1);
  char* qkf = nullptr;
  QKF_timestamp = sec__get_keyfile_name(1, &qkf) == 0 ? mtime_of(qkf) : (std::free(qkf), -1);
}

dm_key_slot* dm_node_key(int domain, std::uint16_t node) {
  if (domain != DOMAIN_MGMT && domain != DOMAIN_MANAGED) return nullptr;
  auto& v = g_slots[domain];
  if (v.size() <= node) v.resize(static_cast<std::size_t>(node) + 1);
  if (!v[node]) v[node] = std::make_unique<dm_key_slot>();
  return v[node].get();
}

dm_key_slot* dm_local_key() { return &g_local; }

void dm_release_key(dm_key_slot* slot) {
  if (!slot) return;
  if (slot->held()) sec_release_typed_key(&slot->key);
  slot->key = sec_key_s{};
}

int get_key(std::int64_t stamp, dm_key_slot* slot, const char* host) {
  if (stamp <= slot->stamp) return 0;
  dm_release_key(slot);
  // Read once per change of the file, whatever comes of it: a list without the
  // host is not logged again until it changes. The library asks for the keys
  // again whenever a node's heartbeat fails its check, so with the stamp kept
  // only on success any host that sends badly signed heartbeats would have
  // this daemon read the files and write the error log once a heartbeat
  // interval for as long as it likes.
  slot->stamp = stamp;
  sec_key_s k{};
  int rc = host ? sec_read_host_keys(host, nullptr, &k) : sec_read_host_keys(nullptr, &k, nullptr);
  if (rc != 0) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgInternal, rc, 0, host ? host : "local private key");
    return -1;
  }
  slot->key = k;
  tavd_trace(TRC_PCI, 0, 90, "pci: %s%s read\n", host ? "public key of " : "local private key", host ? host : "");
  return 1;
}

bool start_key_cache(int* step, int* code) {
  end_key_cache();
  *step = 1;
  *code = sec_skc_alloc_context(&skc_context);
  if (*code != 0) return false;
  g_cache = true;
  std::string path = tavd_paths::run_dir() + "/d2d_key_cache";
  *step = 2;
  if ((*code = sec_skc_set_ctx_attribute(skc_context, SEC_C_SKC_ATTR_FILENAME, path.c_str())) != 0) return false;
  std::uint32_t type = SEC_C_KEYTYPE_AES256_MD5;
  *step = 3;
  if ((*code = sec_skc_set_ctx_attribute(skc_context, SEC_C_SKC_ATTR_KEYTYPE, &type)) != 0) return false;
  if (g_local.held()) {
    *step = 4;
    if ((*code = sec_skc_set_ctx_attribute(skc_context, SEC_C_SKC_ATTR_PREKEY, &g_local.key)) != 0) return false;
  }
  *step = 5;
  *code = sec_skc_start_context(skc_context);
  if (*code != 0 && *code != SKC_STARTED_FROM_FILE) return false;
  *code = 0;
  return true;
}

void end_key_cache() {
  if (g_cache) sec_skc_end_context(skc_context);
  g_cache = false;
  skc_context = 0;
}

void dm_keys_reset() {
  for (auto& v : g_slots) {
    for (auto& s : v) dm_release_key(s.get());
    v.clear();
  }
  dm_release_key(&g_local);
  g_local.stamp = -2;
  end_key_cache();
  THL_timestamp = QKF_timestamp = -1;
  g_stamped = 0;
}
