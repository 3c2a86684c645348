#include "tavd/trace/tracing.h"

#include <fcntl.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_tr/tr.h"
#include "tavd/alloc/stream_io.h"
#include "tavd/base/paths.h"
#include "tavd/core/services.h"
#include "tavd/log/log.h"
#include "tavd/trace/msgtrace_format.h"

const trace_category_row trace_categories[TRC_CATEGORIES] = {
    {"cci", TRC_CCI, 1},       {"config", TRC_CONFIG, 1}, {"cmdproc", TRC_CMDPROC, 0}, {"dcfg", TRC_DCFG, 1},
    {"eval", TRC_EVAL, 0},     {"evgn", TRC_EVGN, 1},     {"gsi", TRC_GSI, 1},         {"init", TRC_INIT, 1},
    {"insts", TRC_INSTS, 0},   {"iolists", TRC_IOLISTS, 0}, {"mcp", TRC_MCP, 1},       {"msgs", TRC_MSGS, 0},
    {"obsv", TRC_OBSV, 0},     {"pci", TRC_PCI, 1},       {"query", TRC_QUERY, 0},     {"rcv", TRC_RCV, 0},
    {"rdi", TRC_RDI, 0},       {"reg", TRC_REG, 1},       {"rmctrl", TRC_RMCTRL, 1},   {"routg", TRC_ROUTG, 1},
    {"rstree", TRC_RSTREE, 0}, {"sami", TRC_SAMI, 0},     {"sched", TRC_SCHED, 0},     {"sec", TRC_SEC, 1},
    {"shm", TRC_SHM, 0},       {"sri", TRC_SRI, 0}};

unsigned char init_trace_levels[TRC_CATEGORIES];
bool init_trace_levels_given[TRC_CATEGORIES];
void (*prm_trace_switch)(int level) = nullptr;

namespace {

constexpr long long kTraceFileSize = 1048576;
constexpr std::size_t kLevelsMax = 31;
constexpr int kMaxPieces = 1024;

int trace_msg_fd = -1;
std::uint32_t msgtrace_seqno = 0;

int category_index(const std::string& name) {
  for (int i = 0; i < TRC_CATEGORIES; ++i)
    if (name == trace_categories[i].name) return i;
  return -1;
}

void set_initial(int row, int level) {
  init_trace_levels[trace_categories[row].number] = static_cast<unsigned char>(level);
  init_trace_levels_given[trace_categories[row].number] = true;
}

void write_to_msgtrace(const iovec* pieces, int count, std::size_t total, std::uint32_t kind, std::uint32_t flags,
                       std::uint32_t id) {
  if (trace_msg_fd < 0) return;
  ++msgtrace_seqno;
  tavd_trace(TRC_MSGS, 0, 0x165, "msgs: record %u kind %u\n", msgtrace_seqno, kind);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tav_trace_msg_hdr h{kMsgTraceMagic, msgtrace_seqno, static_cast<std::uint32_t>(total + kMsgTraceHeaderSize), kind,
                      flags, id, static_cast<std::uint32_t>(tv.tv_sec), static_cast<std::uint32_t>(tv.tv_usec)};
  std::uint8_t head[kMsgTraceHeaderSize];
  encode_msgtrace_header(h, head);
  std::vector<iovec> iov;
  iov.push_back({head, sizeof head});
  std::size_t written = 0;
  int i = 0;
  do {
    while (i < count && static_cast<int>(iov.size()) < kMaxPieces) iov.push_back(pieces[i++]);
    std::size_t want = 0;
    for (const iovec& v : iov) want += v.iov_len;
    ssize_t w = ::writev(trace_msg_fd, iov.data(), static_cast<int>(iov.size()));
    if (w < 0 || static_cast<std::size_t>(w) != want) return;  // the record ends here, silently
    written += static_cast<std::size_t>(w);
    iov.clear();
  } while (i < count);
  TAVD_ASSERT(written == h.tmh_len, static_cast<long>(written), static_cast<long>(h.tmh_len), "msgtrace length");
}

void msgtrace_read(const std::uint8_t* bytes, std::size_t length, int kind, std::uint32_t tag) {
  dump_msg_bytes(bytes, length, kind, tag);
}
void msgtrace_write(xmit_cb* x, std::uint32_t tag) { dump_msg(x, tag); }

}  // namespace

int set_initial_trace_level(const char* levels) {
  std::string s = std::string(levels ? levels : "").substr(0, kLevelsMax);
  std::string name = s;
  int level = 1;
  std::size_t eq = s.find('=');
  if (eq != std::string::npos) {
    name = s.substr(0, eq);
    long v = std::strtol(s.c_str() + eq + 1, nullptr, 10);
    level = v > 255 ? 255 : (v < 0 ? 0 : static_cast<int>(v));
  }
  if (name == "all" || name == "all_but_msgs") {
    for (int i = 0; i < TRC_CATEGORIES; ++i) set_initial(i, level);
    set_initial(category_index("iolists"), 0);
    if (name == "all_but_msgs") set_initial(category_index("msgs"), 0);
    return 0;
  }
  if (name == "prm") {
    if (prm_trace_switch) prm_trace_switch(level);
    return 0;
  }
  int row = category_index(name);
  if (row < 0) return -1;
  set_initial(row, level);
  return 0;
}

void trc_enable() {
  std::string file = tavd_paths::trace_file();
  int rc = tr_set_filename_1(file.c_str());
  if (rc != 0) {
    log_trace_err(TAVD_HERE, rc, file.c_str());
    return;
  }
  rc = tr_set_size_1(kTraceFileSize);
  if (rc != 0) {
    log_trace_err(TAVD_HERE, rc, "size");
    return;
  }
  static tr_category_t cats[TRC_CATEGORIES];
  for (int i = 0; i < TRC_CATEGORIES; ++i)
    cats[i] = {trace_categories[i].number, trace_categories[i].name, trace_categories[i].words, 0};
  rc = tr_register_component_1(TAVD_TRACE_COMPONENT, trace_levels, cats, TRC_CATEGORIES);
  if (rc != 0) {
    log_trace_err(TAVD_HERE, rc, TAVD_TRACE_COMPONENT);
    return;
  }
  for (int i = 0; i < TRC_CATEGORIES; ++i) {
    int n = trace_categories[i].number;
    std::string levels = std::string(TAVD_TRACE_COMPONENT) + ":" + trace_categories[i].name;
    if (init_trace_levels_given[n]) levels += "=" + std::to_string(init_trace_levels[n]);
    rc = tr_set_trace_levels_1(levels.c_str());
    if (rc != 0) {
      log_trace_err(TAVD_HERE, rc, levels.c_str());
      return;
    }
  }
  msgtrace_read_hook = msgtrace_read;
  msgtrace_write_hook = msgtrace_write;
  if (trace_levels[TRC_MSGS]) open_trace_msg_file();
}

int check_onetime_trace(const char* levels) {
  std::string s = levels ? levels : "";
  if (s == "regs" || s == "ctbs" || s == "olists" || s == "dcfgs") {
    if (tavd_services.trace_dump) tavd_services.trace_dump(s.c_str());
    return 0;
  }
  if (s.rfind("prm", 0) == 0) {
    std::size_t eq = s.find('=');
    int level = eq == std::string::npos ? 0 : std::atoi(s.c_str() + eq + 1);
    if (prm_trace_switch) prm_trace_switch(level < 0 ? 0 : level);
    return 0;
  }
  return -1;
}

int trc_set_level(const char* levels) {
  check_onetime_trace(levels);
  std::string s = (std::string(TAVD_TRACE_COMPONENT) + ":" + (levels ? levels : "")).substr(0, kLevelsMax);
  std::string rest = s.substr(5);
  std::size_t eq = rest.find('=');
  std::string name = rest.substr(0, eq), tail = eq == std::string::npos ? "" : rest.substr(eq);
  bool all = name == "all", all_but_msgs = name == "all_but_msgs";
  if (all || all_but_msgs) s = std::string(TAVD_TRACE_COMPONENT) + ":*" + tail;
  int rc = tr_set_trace_levels_1(s.c_str());
  if (rc == 0) {
    if (all || all_but_msgs) tr_set_trace_levels_1("_MCD:iolists=0");
    if (all_but_msgs) tr_set_trace_levels_1("_MCD:msgs=0");
    if (trace_levels[TRC_MSGS] == 0)
      trc_suspend();
    else
      open_trace_msg_file();
  }
  return rc;
}

void open_trace_msg_file() {
  if (trace_msg_fd >= 0) return;
  std::string path = tavd_paths::msgtrace_file();
  trace_msg_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (trace_msg_fd < 0) {
    log_entry(TAVD_EL_MSGTRACE, TAVD_HERE, {errno, path.c_str()});
    int rc = tr_set_trace_levels_1("_MCD:msgs=0");
    if (rc != 0) log_trace_err(TAVD_HERE, rc, "_MCD:msgs=0");
    return;
  }
  tavd_trace(TRC_MSGS, 0, 0, "Open msg trc file %s\n", path.c_str());
}

void trc_suspend() {
  if (trace_msg_fd < 0) return;
  tavd_trace(TRC_INIT, 0, 0, "Close msg trc file\n");
  ::close(trace_msg_fd);
  trace_msg_fd = -1;
}

void trc_restore() {
  if (trace_levels[TRC_MSGS]) open_trace_msg_file();
}

bool msg_trace_open() { return trace_msg_fd >= 0; }

void dump_msg(const xmit_cb* x, std::uint32_t endpoint_id) {
  if (trace_msg_fd < 0 || !x) return;
  std::vector<iovec> pieces;
  std::size_t total = 0;
  for (std::uint32_t i = x->first; i < x->used; ++i) {
    if (!x->slots[i].length) continue;
    pieces.push_back({x->slots[i].addr, x->slots[i].length});
    total += x->slots[i].length;
  }
  write_to_msgtrace(pieces.data(), static_cast<int>(pieces.size()), total, x->kind, x->flags, endpoint_id);
}

void dump_msg_bytes(const std::uint8_t* bytes, std::size_t length, int kind, std::uint32_t endpoint_id) {
  if (trace_msg_fd < 0) return;
  iovec one{const_cast<std::uint8_t*>(bytes), length};
  write_to_msgtrace(&one, 1, length, static_cast<std::uint32_t>(kind), 0, endpoint_id);
}
