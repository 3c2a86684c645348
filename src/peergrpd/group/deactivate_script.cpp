// A provider's deactivate script: checked, then run as a child of the daemon
// under the client's user and group, in the client's working directory, with
// the daemon's environment; its end (or its time limit) becomes the
// provider's vote.
//
// The script is refused unless its path is absolute and it is a regular file
// owned by the client's user or by root that neither group nor others may
// write. The child gives up every privilege before it runs the script
// (supplementary groups, real/effective/saved group and user ids, then
// checks them). A script that outlives its time limit is not stopped: the
// limit votes for the provider, and the script's later end is reaped as a
// child nobody waits for. An end by a signal counts as a failed script.
#include <grp.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peergrpd/group/group_name.h"
#include "peergrpd/group/member_jobs.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_at_level.h"
#include "peergrpd/runtime/sched_pri.h"
#include "peergrpd/runtime/sig_deact_child.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/st_supp_names.h"

extern char** environ;

namespace {

[[noreturn]] void scriptFatal(SProvider* p, const char* assertion, int at) {
  WriteAtLevel(_traceStream, TraceLevel(TRACE_FYI), [&] {
    p->WriteData(_traceStream);
    _traceStream << endl;
  });
  ha_assert(assertion, __FILE__, at, HA_BUILD_STAMP, nullptr);
}

std::string bytesOf(const STSuppNames* n) {
  if (!n || n->GetSize() == 0) return std::string();
  std::string s(n->Bytes(), n->GetSize());
  // A value with a zero byte ends there, as the program would read it.
  return s.substr(0, s.find('\0'));
}

// Why the script at path may not run for uid, or null. The client names the
// path; the daemon runs it with the client's ids, root's for a resource
// manager. A file that another user owns, or that group or others may write,
// would let that user put code of theirs under the client's identity (root's
// included) for the next failure or expel. The check is made here, before
// the child changes to the client's directory and runs the path as given: a
// relative path is checked where it will be found from there, so that the
// file checked is the file run.
const char* refuseScript(const std::string& path, const std::string& dir, uid_t uid) {
  std::string where = path[0] == '/' ? path : dir + "/" + path;
  struct stat st;
  if (::stat(where.c_str(), &st) != 0) return "it cannot be found";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != uid && st.st_uid != 0) return "it is owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "group or others may write it";
  return nullptr;
}

// What failed (its text starts with the "]}" that closes the pid), the error
// as "error[(errno)text]", and what follows it.
void childFail(pid_t clientPid, const std::string& what, int exitCode, const std::string& after = "") {
  int e = errno;
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_DEACT_FAIL_ST) << "{deact pid [" << clientPid << what << "error[("
                        << e << ")" << std::strerror(e) << "]" << after << endl;
  peergrp_clear_ffdc_if_exist();
  _exit(exitCode);
}

// In the child: give up the daemon's identity for the client's, or end.
void takeClientIdentity(pid_t clientPid, uid_t uid, gid_t gid) {
  if (::setgroups(1, &gid) != 0) {
    // A daemon without the privilege has none to give away: it may go on
    // only when it already is the client's user and group.
    if (errno != EPERM || ::geteuid() == 0 || ::getuid() != uid || ::getgid() != gid)
      childFail(clientPid, "]}Cannot set EGID to [" + std::to_string(gid) + "] ", 20);
  }
  if (::setresgid(gid, gid, gid) != 0) childFail(clientPid, "]}Cannot set EGID to [" + std::to_string(gid) + "] ", 20);
  gid_t rg, eg, sg;
  if (::getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid) {
    errno = EPERM;
    childFail(clientPid, "]}Cannot set EGID to [" + std::to_string(gid) + "] ", 20);
  }
  GS_TRACE(TRACE_DEBUG) << "{deact pid [" << clientPid << "]}Successfully set EGID to [" << gid << "]" << endl;
  if (::setresuid(uid, uid, uid) != 0) childFail(clientPid, "]}Cannot set EUID to [" + std::to_string(uid) + "] ", 30);
  uid_t ru, eu, su;
  if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid) {
    errno = EPERM;
    childFail(clientPid, "]}Cannot set EUID to [" + std::to_string(uid) + "] ", 30);
  }
  // Root must not be reachable again.
  if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
    errno = EPERM;
    childFail(clientPid, "]}Cannot set EUID to [" + std::to_string(uid) + "] ", 30);
  }
  GS_TRACE(TRACE_DEBUG) << "{deact pid [" << clientPid << "]}Successfully set EUID to [" << uid << "]" << endl;
}
}  // namespace

void SProvider::dropDeactivateChild() {
  delete deactivateChild;
  deactivateChild = nullptr;
}

void SProvider::RunTheDeactivateScript(SFailureProtocol* failure) {
  int thisPhase = failure->GetThisPhase();
  if (thisPhase != 1) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "This should not be called at thisPhase [" << thisPhase << "]" << endl;
    scriptFatal(this, "_thisPhase == 1", __LINE__);
  }
  if (failure->GetNumPhases() == 1) {
    RunTheDeactivateScript(failure, 1, 1, 1, 0);
    deactivateScriptResult = EDeactResultSuccessful;
    deactivateScriptExitCode = 0;
    return;
  }
  RunTheDeactivateScript(failure, 1, 1, 2, failure->GetTimeLimit());
}

void SProvider::RunTheDeactivateScriptForExpel(SVProtocol* expel) {
  RunTheDeactivateScript(expel, 1, 1, 1, 0);
  deactivateScriptResult = EDeactResultSuccessful;
  deactivateScriptExitCode = 0;
}

void SProvider::RunTheDeactivateScript(SVProtocol* protocol, unsigned short deactPhase, int thisPhase,
                                       unsigned short numPhases, unsigned short timeLimit) {
  int type = protocol ? protocol->GetType() : -1;
  bool expel = type == SVProtocol::kProtExpel;
  if (!protocol || (!expel && type != SVProtocol::kProtFailureLeave && type != SVProtocol::kProtCastOut)) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "Given protocol [" << static_cast<const void*>(protocol) << "]is NULL, "
                          << "or not an expel, failure, or castout protocol!" << endl;
    scriptFatal(this,
                "(NULL != _protocol) && (SVProtocol::kProtExpel == _type || SVProtocol::kProtFailureLeave == _type || "
                "SVProtocol::kProtCastOut == _type)",
                __LINE__);
  }
  if (expel && thisPhase != deactPhase) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "Mismatch: thisPhase [" << thisPhase << "] deactPhase [" << deactPhase
                          << "] should not happen." << endl;
    scriptFatal(this, "_thisPhase == _deactPhase", __LINE__);
  }
  if (!expel) {
    if (!DeactivateOnFailureRequired()) {
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                            << "The deactivate script shouldn't be executed if the deactivate_execution is not required."
                            << endl;
      scriptFatal(this, "DeactivateOnFailureRequired()", __LINE__);
    }
    if (number_of_deactivate_script_fired != 0) {
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                            << "The deactivate script is attempted to run twice. " << endl;
      scriptFatal(this, "number_of_deactivate_script_fired == 0", __LINE__);
    }
    ++number_of_deactivate_script_fired;
    if (proxy_agent && proxy_agent != this) {
      GS_TRACE(TRACE_DEBUG) << "I am not a proxy agent of the DeactivateOnFailure. Waiting for the proxy" << endl;
      return;
    }
    if (proxy_agent == this)
      GS_TRACE(TRACE_DEBUG) << "I am a proxy agent of the DeactivateOnFailure, and will do all the job for others."
                            << endl;
  }
  auto badScript = [this, protocol] {
    deactivateScriptResult = EDeactResultBadExitCode;
    deactivateScriptExitCode = 1;
    VoteForTheProvider(SVote::kSuppVoteDeactBadExit, protocol, gkFALSE, 0);
  };

  std::string path = bytesOf(deactivate);
  if (path.empty()) {
    GS_TRACE(TRACE_WARNING) << "Non-zero deact phase [" << deactPhase << "] but null path to deactivate script!"
                            << endl;
    badScript();
    return;
  }
  if (const char* why = refuseScript(path, bytesOf(currDirectory), uid)) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_DEACT_FAIL_ST) << "Refusing deactivate script [" << path << "] of provider ["
                          << providerId << "]: " << why << endl;
    peergrp_clear_ffdc_if_exist();
    badScript();
    return;
  }

  // Every argument is made before the fork.
  std::string flag;
  bool haveFlag = false;
  std::string instances;
  if (expel) {
    STSuppNames* f = protocol->GetExpelFlag();
    if (f && f->GetSize() > 0) {
      flag = bytesOf(f);
      haveFlag = true;
    }
  } else {
    if (pid != 0) {
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                            << "The provider process " << pid << " is still alive." << endl;
      scriptFatal(this, "pid == 0", __LINE__);
    }
    flag = "providerdied";
    haveFlag = true;
    instances = std::to_string(GetInstance());
    for (int i = 0; i < number_of_requestors; ++i)
      if (requestors[i] && requestors[i] != this) instances += "," + std::to_string(requestors[i]->GetInstance());
  }
  SGroup* group = protocol->GetGroup();
  const SGroupName* gName = group ? group->Name() : nullptr;
  if (!gName) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "Group name is NULL - is the group already deleted?" << endl;
    scriptFatal(this, "_gName != NULL", __LINE__);
  }
  std::string groupName = bytesOf(gName);
  std::string dir = bytesOf(currDirectory);
  std::string pidArg = std::to_string(expel ? pid : 0);
  std::string limitArg = std::to_string(timeLimit);

  std::vector<char*> argv;
  argv.push_back(path.data());
  argv.push_back(pidArg.data());
  argv.push_back(limitArg.data());
  argv.push_back(groupName.data());
  if (haveFlag) argv.push_back(flag.data());
  if (!expel && haveFlag) argv.push_back(instances.data());
  argv.push_back(nullptr);

  GS_TRACE(TRACE_FYI) << "Deactivating provider [" << providerId << "]" << endl;
  GS_TRACE(TRACE_FYI) << "Preparing to fork deactivate script [" << path << "] in group [" << groupName << "]" << endl;
  GS_TRACE(TRACE_FYI) << "DeactPhase/ThisPhase/NumPhases/TimeLimit [" << deactPhase << "/" << thisPhase << "/"
                      << numPhases << "/" << timeLimit << "]" << endl;
  GS_TRACE(TRACE_FYI) << "Pid/Uid/Gid/CurrDir [" << pid << "/" << uid << "/" << gid << "/" << dir << "]" << endl;
  if (haveFlag)
    GS_TRACE(TRACE_FYI) << "Deactivate flag [" << flag << "]" << endl;
  else
    GS_TRACE(TRACE_FYI) << "Deactivate flag is NULL." << endl;

  deactivateScriptResult = EDeactResultNotDone;
  deactivateScriptExitCode = 0;
  pid_t clientPid = pid;
  uid_t runUid = uid;
  gid_t runGid = gid;
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_DEACT_FAIL_ST) << "Error [" << std::strerror(e)
                          << "] forking deactivate script for provider [" << providerId << "]" << endl;
    peergrp_clear_ffdc_if_exist();
    badScript();
    return;
  }
  if (child == 0) {
    int oldPri = get_sched_pri(0);
    if (set_sched_pri(0, 0, 0) != 0)
      childFail(clientPid, "]}Cannot set priority ", 10, " for pid [" + std::to_string(::getpid()) + "]");
    GS_TRACE(TRACE_DEBUG) << "{deact pid [" << clientPid << "]}Successfully modified priority from [" << oldPri
                          << "] to [" << get_sched_pri(0) << "] for pid [" << ::getpid() << "]" << endl;
    takeClientIdentity(clientPid, runUid, runGid);
    if (::chdir(dir.c_str()) != 0) childFail(clientPid, "]}Cannot chdir to [" + dir + "] ", 40);
    GS_TRACE(TRACE_DEBUG) << "{deact pid [" << clientPid << "]}Successfully chdir to [" << dir << "]" << endl;
    GS_TRACE(TRACE_DEBUG) << "{deact pid [" << clientPid << "]} Successfully set EGID/EUID=[" << runGid << ","
                          << runUid << "] and chdir=[" << dir << "]" << endl;
    // The script gets its standard streams and nothing else of the daemon:
    // not its logs, sockets or controller channel. Marked rather than closed,
    // so that a failed exec can still say so in the log.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) ::close_range(3, ~0U, 0);
    ::execve(path.c_str(), argv.data(), environ);
    {
      int e = errno;
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_DEACT_FAIL_ST) << "{deact pid [" << clientPid << "]} Could not exec ["
                            << path << "] error [(" << e << ") " << std::strerror(e) << "] (defaults)" << endl;
      peergrp_clear_ffdc_if_exist();
      _exit(50);
    }
  }
  dropDeactivateChild();
  deactivateChild = new SigDeactChild(child, this);
  if (timeLimit != 0) armTimeLimit(protocol, timeLimit, gkTRUE);
  deactivateScriptResult = EDeactResultNotDone;
  deactivateScriptExitCode = 0;
}

int SProvider::DeactivateScriptDone(int status, void*) {
  // The dispatcher deletes the record after this call.
  deactivateChild = nullptr;
  releaseTimeLimit(gkTRUE);
  if (deactivateScriptResult != EDeactResultNotDone) {
    GS_TRACE(TRACE_FYI) << "Deactivate script for [" << providerId << "] completed too late, with status [" << status
                        << "]" << endl;
    return 0;
  }
  GS_TRACE(TRACE_FYI) << "DeactivateScript finished." << endl;
  deactivateScriptExitCode = status;
  if (status == 0) {
    deactivateScriptResult = EDeactResultSuccessful;
    VoteForTheProvider(SVote::kSuppVoteApprove, votingProtocol, gkFALSE, 0);
  } else {
    // An end by a signal arrives as 128 + the signal: a failure.
    deactivateScriptResult = EDeactResultBadExitCode;
    VoteForTheProvider(SVote::kSuppVoteDeactBadExit, votingProtocol, gkFALSE, 0);
  }
  return 0;
}
