/*
 * Brings up one driver process and then hands its only thread to the dispatch loop. RunDriver
 * prepares the node id, trace log and record file, lets the program set up its layers, and only
 * then opens the command FIFO. From there, bytes read by CommandFifo are cut into lines, passed to
 * the program's command callback, and answered through Record. The file-wide program pointer and
 * record file must therefore be set before the first command is served.
 */
#include "driver_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

namespace pgdriver {

namespace {

FILE* gRecord = nullptr;
const DriverProgram* gProgram = nullptr;

// The "U done" line is written after the program's callback returns, so a reader who sees it knows
// that the call has finished. It echoes the whole line, arguments included, which lets the sender
// match it exactly. A blank line gets no answer.
void command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return;
  if (verb == "quit") {
    Record("U done quit");
    std::exit(0);
  }
  if (!gProgram->command(verb, in, line)) {
    Record("U unknown " + verb);
    return;
  }
  Record("U done " + line);
}

// The command FIFO, served by the dispatch loop like any descriptor.
class CommandFifo : public CohortTSocket {
 public:
  explicit CommandFifo(int fd) : CohortTSocket(fd) {}
  void HandleInput() override {
    char buf[4096];
    ssize_t n = ::read(socketFd, buf, sizeof buf);
    if (n <= 0) return;
    // A read may end in the middle of a line or bring several at once. If "qu" arrives first, it
    // waits in pending until "it" and the newline complete it.
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, pos);
      pending.erase(0, pos + 1);
      command(line);
    }
  }

 private:
  std::string pending;
};

// Arguments are taken in pairs; an unknown name is skipped along with its value, and a last name
// without a value is ignored. A node that isn't a number becomes 0 through atoi and is refused.
bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--node") o->node = std::atoi(argv[i + 1]);
    else if (a == "--members") o->members = ParseList(argv[i + 1]);
    else if (a == "--dir") o->dir = argv[i + 1];
    else if (a == "--trace") o->traceMask = std::strtoul(argv[i + 1], nullptr, 0);
  }
  return o->node > 0 && !o->members.empty() && !o->dir.empty();
}

bool serveCommands(const Options& o) {
  // A FIFO left by an earlier run is removed first, as mkfifo fails when the path exists.
  std::string fifo = o.dir + "/commands";
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    return false;
  }
  // The read end must be opened first: a non-blocking open for writing fails while the FIFO has no
  // reader.
  int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // Our own writer keeps the FIFO from reading as ended between test commands.
  int wfd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (rfd < 0 || wfd < 0) {
    std::perror("open fifo");
    return false;
  }
  auto* served = new CommandFifo(rfd);
  if (!served->IsServed()) {
    std::fprintf(stderr, "the dispatch loop does not serve the command FIFO\n");
    return false;
  }
  return true;
}

}  // namespace

void Record(const std::string& line) {
  // Needs gRecord to be open. The flush lets another process see the line at once while this one
  // keeps running.
  std::fputs(line.c_str(), gRecord);
  std::fputc('\n', gRecord);
  std::fflush(gRecord);
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

int RunDriver(int argc, char** argv, const DriverProgram& program) {
  gProgram = &program;
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: %s --node N --members 1,2,3 --dir DIR [--trace MASK]\n", program.name);
    return 2;
  }
  gMyNodeId = NodeId(static_cast<NodeNum>(o.node), SequenceNum(1));
  _traceStream.SetGlobalTraceLevel(TraceLevel(o.traceMask));
  createBothLogFile(nullptr, (o.dir + "/peergrpd.log").c_str());
  gRecord = std::fopen((o.dir + "/" + program.recordFile).c_str(), "a");
  if (!gRecord) {
    std::perror(program.recordFile);
    return 2;
  }
  DispatchControl::InitDispatchControl();
  // Setting up comes before serving, so no command can reach layers that aren't ready. The ready
  // line follows both, so whoever sees it can already open the FIFO.
  if (!program.setUp(o) || !serveCommands(o)) return 2;
  Record("U ready " + std::to_string(o.node));
  for (;;) DispatchControl::gDispatchControl->RunOnePass(1);
}

}  // namespace pgdriver
