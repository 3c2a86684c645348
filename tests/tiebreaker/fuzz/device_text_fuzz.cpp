// Fuzzes the readers of tie-breaker device texts (DeviceInfo and a node's
// NodeInfo, set by administrators) and the EXEC module's handling of a
// program's error output: the SCSI address words, the EXEC command line with
// its bounds, and the output kept to its bound and recorded as an insert of
// message 122, never as a format.
//
// Input: DeviceInfo, NodeInfo and the program's output (records).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "tests/support/fuzz_input.h"
#include "tiebreaker/tb_exec.h"
#include "tiebreaker/tb_exec_run.h"
#include "tiebreaker/tb_scsi.h"

namespace {

std::string text(std::span<const std::uint8_t> b) {
  std::string s(b.begin(), b.end());
  return s.substr(0, std::strlen(s.c_str()));  // a C text ends at its first NUL
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  std::string device = text(in.record()), node = text(in.record());
  auto output = in.record();

  char* joined = tb_join_device_text(device.c_str(), node.c_str());
  if (!joined || std::strlen(joined) != device.size() + node.size() + 1) std::abort();
  int host, chan, id, lun;
  scsi_read_address(joined, &host, &chan, &id, &lun);
  bool complete = host >= 0 && chan >= 0 && id >= 0 && lun >= 0;
  if ((tb_scsi.p_tb_validate(device.c_str(), nullptr, node.c_str()) == 0) != complete) std::abort();

  execProg_track_t t;
  ExecParse parsed = execProg_parseDeviceInfo(&t, joined);
  std::free(joined);
  if (parsed == kExecParsed) {
    if (t.path.empty() || t.path[0] != '/' || t.path.size() > kTbExecPathMax) std::abort();
    if (t.args.size() % 2 || t.args.size() + 2 > kTbExecArgsMax) std::abort();
    for (std::size_t i = 1; i < t.args.size(); i += 2)
      if (t.args[i].size() < 2 || t.args[i].front() != '"' || t.args[i].back() != '"') std::abort();
    for (int op = OP_INITIALIZE; op <= OP_VALIDATE; ++op)
      if (execProg_commandLine(t, static_cast<OPERATION_INDEX>(op)).size() > kTbExecLineMax) std::abort();
  }

  // The output arrives in chunks; what is kept is its start, bounded.
  std::string kept;
  for (std::size_t at = 0; at < output.size(); at += 7)
    tb_exec_collect(kept, reinterpret_cast<const char*>(output.data()) + at, std::min<std::size_t>(7, output.size() - at));
  std::string expect(output.begin(), output.begin() + std::min(output.size(), kTbExecOutputMax));
  if (kept != expect) std::abort();
  kept.resize(std::strlen(kept.c_str()));
  std::string line = parsed == kExecParsed ? execProg_commandLine(t, OP_RESERVE) : "/p reserve   ";
  tb_set_error(TB_ERR_FAILED, TB_MSG_PROGRAM_ERROR, line.c_str(), kept.c_str());
  cu_error_t* err = nullptr;
  char* message = nullptr;
  if (cu_get_error_1(&err) != 0 || cu_get_errmsg_1(err, &message) != 0) std::abort();
  std::string m = message;
  if (m.size() < kept.size() || m.compare(m.size() - kept.size(), kept.size(), kept) != 0) std::abort();
  cu_rel_errmsg_1(message);
  cu_rel_error_1(err);
  return 0;
}
