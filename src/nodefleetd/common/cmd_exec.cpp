#include "nodefleetd/common/cmd_exec.h"

#include <cstdlib>
#include <cstring>

#include "nodefleetd/common/fleet_messages.h"

namespace nodefleet {

// A command runs until it ends, as long as it takes: the runner's default
// limit would kill a slow key setting or status command and read it as failed.
CmdExec::CmdExec(unsigned chunkSize) : norq_base::CCommand(chunkSize) { setNoTimeLimit(); }

CmdExec::~CmdExec() {
  freeStdout();
  freeStderr();
}

void CmdExec::freeStdout() {
  std::free(out_);
  out_ = nullptr;
  outCap_ = outLen_ = 0;
}

void CmdExec::freeStderr() {
  std::free(err_);
  err_ = nullptr;
  errCap_ = errLen_ = 0;
}

void CmdExec::append(char*& buf, std::uint32_t& cap, std::uint32_t& len, const char* data, int n) {
  if (n <= 0) return;
  std::uint32_t add = static_cast<std::uint32_t>(n);
  if (static_cast<std::uint64_t>(len) + add + 1 > cap) {
    std::uint64_t grown;
    if (!buf)
      grown = add + 1 > 256 ? 2ull * add : 256;
    else if (2ull * cap >= static_cast<std::uint64_t>(len) + add + 1)
      grown = 2ull * cap;
    else
      grown = cap + 2ull * add;
    // The sizes are 32-bit: output that would not fit is memory that cannot
    // be had, never a stream cut short without a word.
    if (grown > UINT32_MAX) {
      if (static_cast<std::uint64_t>(len) + add + 1 > UINT32_MAX)
        throw norq_base::CNoMemory("CmdExec::outputCapture", __LINE__, __FILE__);
      grown = UINT32_MAX;
    }
    char* nb = static_cast<char*>(std::malloc(grown));
    if (!nb) throw norq_base::CNoMemory("CmdExec::outputCapture", __LINE__, __FILE__);
    if (buf) std::memcpy(nb, buf, len);
    std::free(buf);
    buf = nb;
    cap = static_cast<std::uint32_t>(grown);
  }
  std::memcpy(buf + len, data, add);
  len += add;
  buf[len] = '\0';
}

void CmdExec::outputCapture(char* outData, int outLength, char* errData, int errLength) {
  append(out_, outCap_, outLen_, outData, outLength);
  append(err_, errCap_, errLen_, errData, errLength);
}

int CmdExec::Execute(char* const* argv, char* const* environment, unsigned options, char** stdoutText,
                     char** stderrText) {
  freeStdout();
  freeStderr();
  if (!argv || !argv[0] || argv[0][0] != '/') {
    trace_error("CmdExec::Execute: the program \"%s\" is not an absolute path", argv && argv[0] ? argv[0] : "");
    return -1;
  }
  int status = 0;
  try {
    runUserArgvWait(argv, environment, "root", &status, static_cast<int>(options));
    if (out_ && stdoutText) *stdoutText = strdup(out_);
    if (err_ && stderrText) *stderrText = strdup(err_);
  } catch (...) {
    // The runner set the status to -1 before it failed: a run that broke
    // off is not answered as a command that succeeded.
    trace_error("CmdExec::Execute: %s failed while it ran", argv[0]);
  }
  freeStdout();
  freeStderr();
  return status;
}

}  // namespace nodefleet
