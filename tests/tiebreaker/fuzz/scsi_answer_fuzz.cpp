// Fuzzes the SCSI tie-breaker module's judgement of what devices answer: the
// request status, host and driver status and the sense bytes of every SG_IO,
// the errors of opens, address queries and resets all come from the input,
// behind the module's system-call seam. Every result must be one the callers
// know, and no command may reach a device other than the handle's own (its
// old one too, during a change).
//
// Input: DeviceInfo and NodeInfo texts (records), up to four devices (address
// bytes), then operations (one byte each); every answer a device gives is read
// from the input as it is asked for.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fuzz_input.h"
#include "tiebreaker/tb_scsi.h"

namespace {

fuzzin::Input* g_in = nullptr;
int g_devices = 0;
int g_addr[4][4];
std::vector<std::string> g_commanded;  // the devices commands went to in this step

constexpr int kErrnos[] = {0, ENOENT, EACCES, EBUSY, EIO, ENXIO, ENODEV};

int pick_errno() { return kErrnos[g_in->u8() % (sizeof kErrnos / sizeof kErrnos[0])]; }

int device_number(const char* path) {
  if (std::strncmp(path, "/dev/sg", 7) != 0) return -1;
  int n = std::atoi(path + 7);
  return n < g_devices ? n : -1;
}

int f_open(const char* path, int) {
  int n = device_number(path);
  if (n < 0) return errno = ENOENT, -1;
  if (int e = g_in->u8() & 1 ? pick_errno() : 0) return errno = e, -1;
  return 1000 + n;
}
int f_close(int) { return (g_in->u8() & 7) == 7 ? (errno = EIO, -1) : 0; }
int f_get_scsi_id(int fd, sg_scsi_id* id) {
  if (int e = (g_in->u8() & 3) == 3 ? pick_errno() : 0) return errno = e, -1;
  int n = fd - 1000;
  id->host_no = g_addr[n][0];
  id->channel = g_addr[n][1];
  id->scsi_id = g_addr[n][2];
  id->lun = g_addr[n][3];
  return 0;
}
int f_sg_io(int fd, sg_io_hdr* h) {
  g_commanded.push_back("/dev/sg" + std::to_string(fd - 1000));
  if (h->mx_sb_len != 32 || !h->sbp || !h->cmdp || h->cmd_len != 10) std::abort();
  std::uint8_t kind = g_in->u8();
  if (kind & 0x80) {
    int e = pick_errno();
    return errno = e ? e : EIO, -1;
  }
  h->masked_status = g_in->u8();
  h->host_status = g_in->u16();
  h->driver_status = g_in->u16();
  auto sense = g_in->record();
  std::size_t n = sense.size() < h->mx_sb_len ? sense.size() : h->mx_sb_len;
  std::memcpy(h->sbp, sense.data(), n);
  h->sb_len_wr = static_cast<unsigned char>(n);
  return 0;
}
int f_reset(int fd, int) {
  g_commanded.push_back("/dev/sg" + std::to_string(fd - 1000));
  if (int e = g_in->u8() & 1 ? pick_errno() : 0) return errno = e, -1;
  return 0;
}
void f_pause(unsigned) {}

const tb_scsi_syscalls kCalls = {f_open, f_close, f_get_scsi_id, f_sg_io, f_reset, f_pause};

std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

bool known_errno_or(int rc, std::initializer_list<int> allowed) {
  for (int a : allowed)
    if (rc == a) return true;
  for (int e : kErrnos)
    if (e && rc == e) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  g_in = &in;
  tb_scsi_set_syscalls(&kCalls);
  std::string device = text(in.record()), node = text(in.record());
  g_devices = in.u8() % 5;
  for (int d = 0; d < g_devices; ++d)
    for (int k = 0; k < 4; ++k) g_addr[d][k] = in.u8() % 4;
  void* h = nullptr;
  int rc = tb_scsi.p_tb_init(&h, device.c_str(), nullptr, node.c_str());
  if (rc != 0) {
    if (h || (rc != TB_ERR_FAILED && rc != TB_ERR_NO_MEMORY)) std::abort();
    if (tb_scsi.p_tb_validate(device.c_str(), nullptr, node.c_str()) == 0 && rc == TB_ERR_FAILED) std::abort();
    tb_scsi_set_syscalls(nullptr);
    return 0;
  }
  auto* t = static_cast<scsi_track_t*>(h);
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    g_commanded.clear();
    std::string before = t->sg_name;  // a change may still release its old device
    switch (in.u8() % 6) {
      case 0:
        rc = tb_scsi.p_tb_reserve(h);
        if (rc < 0 || rc > 2) std::abort();
        break;
      case 1:
        rc = tb_scsi.p_tb_reserve_hb(h);
        if (rc != 0 && rc != -1) std::abort();
        break;
      case 2:
        rc = tb_scsi.p_tb_release(h);
        if (!known_errno_or(rc, {0, -1})) std::abort();
        break;
      case 3:
        rc = tb_scsi.p_quorumprobe(h);
        if (!known_errno_or(rc, {0, -1})) std::abort();
        break;
      case 4: {
        std::string next = text(in.record());
        rc = tb_scsi.p_tb_chg(h, next.c_str(), nullptr, nullptr);
        if (rc != 0 && rc != TB_ERR_FAILED && rc != TB_ERR_NO_MEMORY) std::abort();
        break;
      }
      default:
        rc = tb_scsi.p_tb_term(h);
        if (rc == 0) {
          tb_scsi_set_syscalls(nullptr);
          return 0;
        }
        break;
    }
    if (t->be_reserved != 0 && t->be_reserved != 1) std::abort();
    for (const std::string& d : g_commanded)
      if (d != t->sg_name && d != before) std::abort();
  }
  // Close for good: the last close answer may not fail again for ever.
  while (tb_scsi.p_tb_term(h) != 0) {
  }
  tb_scsi_set_syscalls(nullptr);
  return 0;
}
