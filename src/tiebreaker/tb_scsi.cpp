// The SCSI tie-breaker module: a SCSI-2 reservation of one logical unit.
#include "tiebreaker/tb_scsi.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Turns the device texts into a SCSI address, the address into a /dev/sg path and the path into an
// open descriptor, then sends reserve, release and reset requests through it. Callers enter
// through the tb_scsi table. scsi_init builds the handle that the later calls take, and that
// handle carries the path, the descriptor and the be_reserved flag from one call to the next.
// Device calls go through g_sys, so swapping that pointer redirects all handles at once.
std::atomic<const tb_scsi_syscalls*> g_sys{&tb_scsi_real_syscalls};
const tb_scsi_syscalls& sys() { return *g_sys.load(); }

constexpr int kMaxSgDevices = 128;
constexpr int kMaxRequests = 20;        // per command, while the device reports a reset
constexpr int kHeartbeatRetries = 5;    // more attempts while undetermined
constexpr unsigned kHeartbeatPauseMs = 50;
constexpr int kResetPolls = 3;          // more reset requests while busy
constexpr unsigned kResetPauseMs = 800;
constexpr unsigned kRequestTimeoutMs = 60000;
constexpr unsigned char kReserve10 = 0x56;
constexpr unsigned char kRelease10 = 0x57;
constexpr unsigned char kStatusCheckCondition = 0x01;       // masked
constexpr unsigned char kStatusReservationConflict = 0x0c;  // masked
constexpr unsigned char kSenseUnitAttention = 0x06;
constexpr unsigned char kAscPowerOnOrReset = 0x29;
constexpr int kSenseBytes = 32;

// Decides how perform_scsi_reserve reports a request that failed outright: undetermined for a
// first reserve, denied for a heartbeat.
enum Mode { kReserveMode = 0, kHeartbeatMode = 1 };

int scsi_reserve(void* pToken);
int scsi_release(void* pToken);

const char* text_or_empty(const char* s) { return s ? s : ""; }

// A decimal number of int range, or -1.
int decimal(const char* v) {
  // strtol reads an empty text as 0 without an error, which would turn "HOST=" into the valid host
  // 0.
  if (!*v) return -1;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (errno || *end || n < INT_MIN || n > INT_MAX) return -1;
  return static_cast<int>(n);
}

// -1 marks a part that was not given or not readable. 0 is a valid value for each part, so it
// cannot serve as the default.
struct Address {
  int host = -1, chan = -1, id = -1, lun = -1;
  bool complete() const { return host >= 0 && chan >= 0 && id >= 0 && lun >= 0; }
  bool operator==(const Address&) const = default;
};

// Runs once per key=value word, in text order. A repeated key overwrites the earlier value even
// when the new one is unreadable: LUN=2 followed by LUN=x ends as -1. Unknown keys are ignored.
void address_word(const char* key, const char* value, void* context) {
  auto* a = static_cast<Address*>(context);
  if (strcasecmp(key, "HOST") == 0 || strcasecmp(key, "ADAPTER") == 0) a->host = decimal(value);
  else if (strncasecmp(key, "CHAN", 4) == 0 || strcasecmp(key, "BUS") == 0) a->chan = decimal(value);
  else if (strcasecmp(key, "ID") == 0) a->id = decimal(value);
  else if (strcasecmp(key, "LUN") == 0) a->lun = decimal(value);
}

// Joins and reads the two texts; false when memory runs out (107 recorded).
bool read_texts(const char* deviceInfo, const char* nodeInfo, Address* a) {
  // The node text comes last in the joined text, so HOST=1 in the device text and HOST=3 in the
  // node text give host 3.
  char* joined = tb_join_device_text(deviceInfo, nodeInfo);
  if (!joined) {
    tb_set_error(TB_ERR_NO_MEMORY, TB_MSG_NO_MEMORY);
    return false;
  }
  int rc = tb_for_each_word(joined, address_word, a);
  std::free(joined);
  if (rc != 0) {
    tb_set_error(TB_ERR_NO_MEMORY, TB_MSG_NO_MEMORY);
    return false;
  }
  return true;
}

int bad_texts(const char* deviceInfo, const char* nodeInfo) {
  return tb_set_error(TB_ERR_FAILED, TB_MSG_BAD_DEVICE_INFO, text_or_empty(deviceInfo), text_or_empty(nodeInfo));
}

int open_scsi_device(scsi_track_t* t, int* ecode) {
  if (t->sg_fd >= 0) return t->sg_fd;
  if (!t->sg_name[0]) {
    // An empty path reports ENOENT so that open_or_gone treats it like a device that is gone.
    if (ecode) *ecode = ENOENT;
    return -1;
  }
  int fd = sys().open(t->sg_name, O_RDWR);
  if (fd < 0) {
    if (ecode) *ecode = errno ? errno : EIO;
    return -1;
  }
  t->sg_fd = fd;
  return fd;
}

int close_scsi_device(scsi_track_t* t) {
  if (t->sg_fd < 0) return 0;
  if (sys().close(t->sg_fd) != 0) return -1;
  t->sg_fd = -1;
  return 0;
}

// Opens the device for a release or a break. When it cannot be opened nothing
// is held any more: false with *result 0 for a device that is gone (ENOENT),
// else the errno.
bool open_or_gone(scsi_track_t* t, int* result) {
  int ecode = 0;
  if (open_scsi_device(t, &ecode) >= 0) return true;
  t->be_reserved = 0;
  *result = ecode == ENOENT ? 0 : ecode;
  return false;
}

void set_address(scsi_track_t* t, const Address& a) {
  t->host_no = a.host;
  t->channel = a.chan;
  t->scsi_id = a.id;
  t->lun = a.lun;
}

int perform_scsi_reserve(scsi_track_t* t, Mode mode) {
  // The search runs only while no path is stored, so a device missing at init is found by a later
  // reserve once it appears. A failed search leaves sg_name empty and the next call tries again.
  if (!t->sg_name[0] && find_scsi_sg_name(t->sg_name, t->host_no, t->channel, t->scsi_id, t->lun) < 0) {
    tb_debugf(kTbDebugLevel, "scsi_reserve: no /dev/sg device for scsi=(%d,%d,%d,%d)\n", t->host_no, t->channel,
              t->scsi_id, t->lun);
    t->be_reserved = 0;
    return TB_RESERVE_DENIED;
  }
  if (open_scsi_device(t, nullptr) < 0) {
    t->be_reserved = 0;
    return TB_RESERVE_DENIED;
  }
  sg_io_hdr request;
  int rc = do_scsi_reserve_release(t->sg_fd, &request, kReserve10);
  tb_debugf(kTbDebugLevel, "scsi_reserve(%s): rc=%d status=0x%x host=0x%x driver=0x%x\n", t->sg_name, rc,
            request.masked_status, request.host_status, request.driver_status);
  // The request itself failed, so be_reserved stays as it was. Denied ends the retry loop in
  // scsi_reserve_hb at once, where undetermined would keep it going.
  if (rc != 0) return mode == kReserveMode ? TB_RESERVE_UNDETERMINED : TB_RESERVE_DENIED;
  if (request.masked_status == kStatusReservationConflict) {
    t->be_reserved = 0;
    return TB_RESERVE_DENIED;
  }
  if (request.masked_status == 0) {
    t->be_reserved = 1;
    return TB_RESERVE_GRANTED;
  }
  return TB_RESERVE_UNDETERMINED;
}

int scsi_init(void** ppHandle, const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  auto* t = static_cast<scsi_track_t*>(std::calloc(1, sizeof(scsi_track_t)));
  if (!t) return tb_set_error(TB_ERR_NO_MEMORY, TB_MSG_NO_MEMORY);
  // calloc leaves 0 here, which is a valid descriptor number and would pass for an open device.
  t->sg_fd = -1;
  Address a;
  if (!read_texts(pDeviceInfo, pNodeInfo, &a)) {
    std::free(t);
    return TB_ERR_NO_MEMORY;
  }
  set_address(t, a);
  if (!a.complete()) {
    std::free(t);
    return bad_texts(pDeviceInfo, pNodeInfo);
  }
  // sg_name must be filled first, since scsi_release opens the device by that path. Finding no
  // device is not an error here: init still succeeds and perform_scsi_reserve repeats the search.
  if (find_scsi_sg_name(t->sg_name, a.host, a.chan, a.id, a.lun) >= 0) {
    // Give up a reservation this node held before it restarted.
    scsi_release(t);
    close_scsi_device(t);
    t->sg_fd = -1;
  } else {
    tb_debugf(kTbDebugLevel, "No /dev/sg-file is found for scsi=(%d,%d,%d,%d)\n", a.host, a.chan, a.id, a.lun);
  }
  *ppHandle = t;
  return 0;
}

int scsi_term(void* pHandle) {
  auto* t = static_cast<scsi_track_t*>(pHandle);
  if (!t) return 0;
  if (t->sg_fd >= 0) scsi_release(t);
  if (close_scsi_device(t) != 0) return -1;
  std::free(t);
  return 0;
}

int scsi_chg(void* pHandle, const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  auto* t = static_cast<scsi_track_t*>(pHandle);
  if (!t) return TB_ERR_FAILED;
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  Address a;
  if (!read_texts(pDeviceInfo, pNodeInfo, &a)) return TB_ERR_NO_MEMORY;
  // The stored address is complete, because scsi_init and this method refuse anything less. An
  // incomplete new address therefore cannot match here and falls through to the error.
  if (a == Address{t->host_no, t->channel, t->scsi_id, t->lun}) return 0;
  if (!a.complete()) return bad_texts(pDeviceInfo, pNodeInfo);
  char name[sizeof t->sg_name];
  // The new device is looked up before the old one is touched: when it is missing, the handle
  // keeps its old path, descriptor and reservation.
  int found = find_scsi_sg_name(name, a.host, a.chan, a.id, a.lun);
  if (found < 0) return tb_set_error(TB_ERR_FAILED, TB_MSG_NO_DEVICE, "sg", found);
  // Saved now because scsi_release clears be_reserved, and the old value decides below whether to
  // reserve the new device.
  int reserved = t->be_reserved;
  if (t->sg_fd >= 0) {
    if (reserved) scsi_release(t);
    // The old device is left either way: a failed close must not keep
    // its descriptor standing for the new one.
    close_scsi_device(t);
    t->sg_fd = -1;
  }
  std::memcpy(t->sg_name, name, sizeof name);
  set_address(t, a);
  t->be_reserved = reserved;
  if (reserved) scsi_reserve(t);
  return 0;
}

// Makes up to six attempts with 50 ms pauses between them, 250 ms of pausing at most. Only a
// granted reservation returns 0; one still undetermined after the last attempt counts as failed.
int scsi_reserve_hb(void* pToken) {
  auto* t = static_cast<scsi_track_t*>(pToken);
  if (!t) return -1;
  int rc = perform_scsi_reserve(t, kHeartbeatMode);
  for (int i = 0; rc == TB_RESERVE_UNDETERMINED && i < kHeartbeatRetries; ++i) {
    sys().pause_ms(kHeartbeatPauseMs);
    rc = perform_scsi_reserve(t, kHeartbeatMode);
  }
  return rc == TB_RESERVE_GRANTED ? 0 : -1;
}

int scsi_break(void* pToken) {
  auto* t = static_cast<scsi_track_t*>(pToken);
  if (!t) return 0;
  int gone = 0;
  if (!open_or_gone(t, &gone)) return gone;
  int rc = sys().reset(t->sg_fd, SG_SCSI_RESET_BUS);
  int err = rc != 0 ? errno : 0;
  // A reset in progress: poll until it is done.
  for (int i = 0; rc != 0 && err == EBUSY && i < kResetPolls; ++i) {
    sys().pause_ms(kResetPauseMs);
    // This request resets nothing and still fails with EBUSY while a reset is running, so polling
    // does not start a second bus reset. Three polls at 800 ms pause for 2.4 s at most.
    rc = sys().reset(t->sg_fd, SG_SCSI_RESET_NOTHING);
    err = rc != 0 ? errno : 0;
  }
  tb_debugf(kTbDebugLevel, "scsi_break(%s): rc=%d\n", t->sg_name, rc);
  if (rc != 0) return -1;
  t->be_reserved = 0;
  return 0;
}

int scsi_validate(const char* pDeviceInfo, const char*, const char* pNodeInfo) {
  if (!pDeviceInfo && !pNodeInfo) return bad_texts(nullptr, nullptr);
  Address a;
  if (!read_texts(pDeviceInfo, pNodeInfo, &a)) return TB_ERR_NO_MEMORY;
  return a.complete() ? 0 : bad_texts(pDeviceInfo, pNodeInfo);
}

int scsi_reserve(void* pToken) {
  auto* t = static_cast<scsi_track_t*>(pToken);
  return t ? perform_scsi_reserve(t, kReserveMode) : TB_RESERVE_DENIED;
}

int scsi_release(void* pToken) {
  auto* t = static_cast<scsi_track_t*>(pToken);
  if (!t) return 0;
  int gone = 0;
  if (!open_or_gone(t, &gone)) return gone;
  sg_io_hdr request;
  // On a failed request be_reserved keeps its value, since the reservation may still stand.
  if (do_scsi_reserve_release(t->sg_fd, &request, kRelease10) != 0) return -1;
  t->be_reserved = 0;
  return 0;
}

}  // namespace

void tb_scsi_set_syscalls(const tb_scsi_syscalls* calls) { g_sys.store(calls ? calls : &tb_scsi_real_syscalls); }

void scsi_read_address(const char* text, int* host, int* chan, int* id, int* lun) {
  Address a;
  if (tb_for_each_word(text, address_word, &a) != 0) a = Address{};
  *host = a.host;
  *chan = a.chan;
  *id = a.id;
  *lun = a.lun;
}

int find_scsi_id_info(const char* device, sg_scsi_id* info) {
  int fd = sys().open(device, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 2;
  sg_scsi_id id;
  std::memset(&id, 0, sizeof id);
  int rc = 0;
  // errno is taken before the close, which may overwrite it.
  if (sys().get_scsi_id(fd, &id) != 0) rc = errno ? errno : EIO;
  sys().close(fd);
  if (rc == 0) *info = id;
  return rc;
}

// Tries the numbers in ascending order and skips a device that cannot be opened or queried, so
// gaps in the numbering do not end the search. sg_name is written only on a match;
// perform_scsi_reserve relies on it staying empty otherwise.
int find_scsi_sg_name(char* sg_name, int host, int chan, int target, int lun) {
  for (int n = 0; n < kMaxSgDevices; ++n) {
    char name[sizeof scsi_track_t::sg_name];
    std::snprintf(name, sizeof name, "/dev/sg%d", n);
    sg_scsi_id id;
    if (find_scsi_id_info(name, &id) != 0) continue;
    if (id.host_no == host && id.channel == chan && id.scsi_id == target && id.lun == lun) {
      std::memcpy(sg_name, name, sizeof name);
      return n;
    }
  }
  return -1;
}

int do_scsi_reserve_release(int sg_fd, sg_io_hdr* request, unsigned char cmd) {
  unsigned char cdb[10] = {cmd, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char sense[kSenseBytes];
  for (int tries = 0; tries < kMaxRequests; ++tries) {
    // Cleared for each try, so that sense bytes from the previous one cannot be taken for a new
    // reset report.
    std::memset(request, 0, sizeof *request);
    std::memset(sense, 0, sizeof sense);
    request->interface_id = 'S';
    request->dxfer_direction = SG_DXFER_NONE;
    request->cmd_len = sizeof cdb;
    request->mx_sb_len = sizeof sense;
    request->cmdp = cdb;
    request->sbp = sense;
    request->timeout = kRequestTimeoutMs;
    if (sys().sg_io(sg_fd, request) != 0) return errno ? errno : EIO;
    // In fixed-format sense data the low four bits of byte 2 are the sense key and byte 12 is the
    // additional sense code. Reporting a unit attention normally clears it, so the same command
    // sent again gets its real answer.
    bool reset_reported = request->masked_status == kStatusCheckCondition &&
                          (sense[2] & 0x0f) == kSenseUnitAttention && sense[12] == kAscPowerOnOrReset;
    if (!reset_reported) break;
  }
  // The request points at this frame's buffers: leave no dangling pointers.
  request->cmdp = nullptr;
  request->sbp = nullptr;
  if (request->masked_status != 0) return 0;
  if (request->host_status == 0 && request->driver_status == 0) return 0;
  // Replaces the zero status, which a caller would otherwise read as success.
  request->masked_status = 0xff;
  return -1;
}

const tb_func_table tb_scsi = {36,           scsi_init,       scsi_term,  scsi_chg,     scsi_reserve,
                               scsi_release, scsi_reserve_hb, scsi_break, scsi_validate};
