// The three class actions of ZEQ.LparCmd: QueryPartition, DLParCommand and
// RemoteCommand. Each answers in its output fields (Rc, CmdRc, texts), never
// with a framework error.
#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "partitionopd/lparcmd/action_output.h"
#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/lparcmd/shutdown_args.h"
#include "partitionopd/messages/partop_messages.h"

namespace partop {

namespace {

// In a command's answer, this error number means that the connection broke while the command ran.
// caDlparCommand then tries to fetch the output afterwards if the partition supports that.
constexpr std::uint32_t kConnectionBroken = 0x40007;
constexpr const char* kInvalidInput = "Invalid input for the class action.";
constexpr const char* kUnknownPartition = "Unknown partition for the class action.";
constexpr const char* kNoSession = "No active TAV session with the partition.";
constexpr const char* kIllegal = "The input data of the class action contains illegal characters such as ; or >.";

// The code is printed in hex, so 11 shows as 0xb; snprintf cuts the text if it would pass the
// buffer.
std::string reconfiguration_failure(unsigned code) {
  char b[400];
  std::snprintf(b, sizeof b,
                "An error occurred while the dynamic reconfiguration command ran on the partition: the partition\n"
                "crashed, had processor starvation, or its ZEQ.DRM crashed or hung in the middle of the operation "
                "(rc/mc_error=0x%x)",
                code);
  return b;
}

// For example, "Unknown" with "A", "B" and "3" gives "Unknown (A*B*3)".
std::string partition_text(const char* what, const std::string& mtm, const std::string& ms, const std::string& lpar) {
  return std::string(what) + " (" + mtm + "*" + ms + "*" + lpar + ")";
}

// Null when the structure is missing, the index is past its end or the field is not a string, so
// callers need not check types. The pointer refers into the input and is not a copy.
const char* text_of(const kz_structured_data_t* in, std::uint32_t i) {
  if (!in || i >= in->count || in->elements[i].type != KZ_CHAR_PTR) return nullptr;
  return in->elements[i].value.ptr_char;
}
// A missing, mistyped or null field becomes an empty string; the actions cannot tell these cases
// from a text that was sent empty.
std::string str_of(const kz_structured_data_t* in, std::uint32_t i) {
  const char* t = text_of(in, i);
  return t ? t : "";
}
// Accepts four integer types and widens them to signed 64 bits; a missing field or one of another
// type reads as 0.
std::int64_t num_of(const kz_structured_data_t* in, std::uint32_t i) {
  if (!in || i >= in->count) return 0;
  const kz_sd_element_t& e = in->elements[i];
  switch (e.type) {
    case KZ_INT32: return e.value.val_int32;
    case KZ_UINT32: return e.value.val_uint32;
    case KZ_INT64: return e.value.val_int64;
    case KZ_UINT64: return static_cast<std::int64_t>(e.value.val_uint64);
    default: return 0;
  }
}

// The node name resolved to its first IPv4 address (the name when it holds no
// letter or does not resolve).
std::string ConvertHostNameToIP(const std::string& name) {
  bool letter = false;
  // The unsigned char matters: isalpha is undefined for negative values, which plain char can give
  // for bytes above 127.
  for (unsigned char c : name) letter |= std::isalpha(c) != 0;
  if (!letter) return name;
  addrinfo hints{}, *res = nullptr;
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return name;
  char buf[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
  ::freeaddrinfo(res);
  return buf;
}

int __getUniqueInt() {
  static std::mt19937 rng{std::random_device{}()};
  static std::mutex mu;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The generator is shared by all request threads and is not thread-safe by itself.
  std::lock_guard<std::mutex> lock(mu);
  // The mask keeps the id in 0 to 65535, so it fits the 16-bit message id. A draw of 0x12345678 at
  // 15 minutes and 30 seconds adds 45 to give 0x123456a5, and the id is 0x56a5 = 22181.
  int id = static_cast<int>((rng() + static_cast<unsigned>(tm.tm_sec) + static_cast<unsigned>(tm.tm_min)) & 0xffff);
  __VTrace("__getUniqueInt Message ID=%d", id);
  return id;
}

// Appends the values in the order of QueryPartition_out_ca. Active is derived from the session
// state, not from the record's own active field, and DLParInfo holds one element or is an empty
// array. The node name is resolved anew for each record.
void partition_record(SdBuilder* b, const NodeSession& n) {
  b->i32(kRcOk)
      .str(n.nodeName)
      .str(ConvertHostNameToIP(n.nodeName))
      .str(n.lparId)
      .i32(n.state == kStateActive ? 1 : 0)
      .str(n.osName)
      .str(n.kernelVersion)
      .u32(n.dlparCaps)
      .ints(n.dlparInfoCount ? std::vector<std::int32_t>{n.dlparInfoFirst} : std::vector<std::int32_t>{})
      .u32(n.sysCmdCaps1)
      .u32(n.sysCmdCaps2);
}

void answer(norq_rmf2v::RMActionResponse* rsp, int id, SdBuilder& b) { rsp->ActionResponse(id, b.get()); }

}  // namespace

// ---- QueryPartition

void LparCmdRccp::caQueryPartition(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId) {
  // LParID decides first: when given, one partition is looked up and gets a single answer.
  // Otherwise an empty MTM and MS mean every partition, and anything else means the partitions of
  // one machine. Both lists send one answer per partition, then a closing one.
  __VTrace("Enter ACTION_1 caQueryPartition");
  // Ends a list with a record that holds only Rc = 1001. It is sent even when no partition
  // matched, so the caller can tell the end of a list from a missing answer.
  auto closing = [&] {
    SdBuilder end;
    end.i32(kRcEndOfList);
    answer(rsp, actionId, end);
  };
  if (!input || input->count < 3) {
    __VError("\tInvalid input.");
    SdBuilder b;
    // The record keeps its full eleven-field shape on errors; the message travels in the third
    // field, IPAddr.
    b.i32(kRcInvalid).str("").str(kInvalidInput).str("").i32(0).str("").str("").u32(0).ints({}).u32(0).u32(0);
    answer(rsp, actionId, b);
    return;
  }
  std::string mtm = str_of(input, 0), ms = str_of(input, 1), lpar = str_of(input, 2);
  __VTrace("MTMS=%s, %s LparID=%s", mtm.c_str(), ms.c_str(), lpar.c_str());
  if (!lpar.empty()) {
    __VTrace("- get partition info only!");
    int slot = table_.findMTMSLPAR(mtm, ms, lpar);
    if (slot < 0) {
      SdBuilder b;
      b.i32(kRcInvalid).str("").str(partition_text(kUnknownPartition, mtm, ms, lpar)).str("").i32(0).str("").str("")
          .u32(0).ints({}).u32(0).u32(0);
      answer(rsp, actionId, b);
    } else {
      // Asks the partition for its capabilities before the record is read, passing false for
      // notify. The result is not checked: after a failed query the answer is whatever the table
      // holds.
      queryDRM(slot, false);
      SdBuilder b;
      partition_record(&b, table_.get(slot));
      answer(rsp, actionId, b);
    }
  } else if (mtm.empty() && ms.empty()) {
    __VTrace("- get all CECs sessArrMax=%zu!", table_.slots());
    // Lists are answered from the table alone, without querying each partition.
    for (int slot : table_.used()) {
      SdBuilder b;
      partition_record(&b, table_.get(slot));
      answer(rsp, actionId, b);
    }
    closing();
  } else {
    __VTrace("- get all for one CEC!");
    for (int slot : table_.used()) {
      // One copy serves both the match and the answer, so the two cannot see different states of
      // the slot.
      NodeSession n = table_.get(slot);
      // A request with only one of MTM and MS filled in also ends up here, not in the list of all
      // partitions.
      if (!n.isMTMS(mtm, ms)) continue;
      SdBuilder b;
      partition_record(&b, n);
      answer(rsp, actionId, b);
    }
    closing();
  }
  __VTrace("Exit caQueryPartition");
}

// ---- DLParCommand

int LparCmdRccp::retrieveMessage(int slot, DrmAnswer* out) {
  // The id in the slot is the one caDlparCommand stored before sending the command, so the
  // partition is asked for the output of exactly that command. *out is written only when 0 is
  // returned.
  NodeSession n = table_.get(slot);
  __VTrace("Enter __retrieveMesage id=%d", n.messageId);
  DrmAnswer a = link_->drmAction(n.nodeName, "DCommand",
                                 {SdValue::str("getmsg"), SdValue::i32(n.messageId), SdValue::str("C")});
  if (a.rc != 0) {
    __VWarning("mc_invoke_action fails rc=%d", a.rc);
    return 1;
  }
  if (!a.response) {
    __VWarning("Invalid rem_rsp_array");
    return 1;
  }
  // An answer without error and without data returns 99, which makes the caller stop asking; the
  // other failures return 1, which lets it try again.
  if (a.errnum == 0 && !a.data) {
    __VWarning("Wrong msgID for message retrieval?");
    return 99;
  }
  // Four elements are the least that caDlparCommand needs to fill its answer.
  if (a.errnum == 0 && a.elements.size() >= 4) {
    *out = std::move(a);
    return 0;
  }
  // An answer with errnum set also arrives here and counts as a failure worth another try.
  __VWarning("Not enough data returned elem_cnt=%zu", a.elements.size());
  return 1;
}

void LparCmdRccp::caDlparCommand(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId) {
  // All refusals come before the busy flag is taken, so the early returns have nothing to release.
  // From acquireBusy on, control has to run down to releaseBusy at the end.
  __VTrace("Enter ACTION_2 caDlparCommand");
  SdBuilder b;
  // A complete answer with zero and empty values; the steps below overwrite fields by position,
  // using the enum that mirrors DLParCommand_out_ca.
  b.i32(kRcOk).i32(0).str("").str("").i32(0).i32(0);
  enum { kRc, kCmdRc, kOut, kErr, kVal1, kVal2 };
  if (!input || input->count < 5) {
    __VError("\tInvalid input.");
    b.at(kRc).value.val_int32 = kRcInvalid;
    b.setStr(kOut, kInvalidInput);
    answer(rsp, actionId, b);
    return;
  }
  std::string mtm = str_of(input, 0), ms = str_of(input, 1), lpar = str_of(input, 2), cmd = str_of(input, 3);
  std::uint32_t level = static_cast<std::uint32_t>(num_of(input, 4));
  std::string args = str_of(input, 5);
  __VTrace("MTMS=%s, %s LparID=%s", mtm.c_str(), ms.c_str(), lpar.c_str());
  __VTrace("Cmd=%s, CmdArgs=%s, DbgLevel=%u", cmd.c_str(), args.c_str(), level);
  if (cmd.empty()) {
    b.at(kRc).value.val_int32 = kRcInvalid;
    b.setStr(kOut, partition_text(kUnknownPartition, mtm, ms, lpar));
    answer(rsp, actionId, b);
    return;
  }
  // Checked before the command text goes anywhere near a partition.
  if (__IllegalString(cmd)) {
    b.at(kRc).value.val_int32 = kRcIllegal;
    b.setStr(kOut, kIllegal);
    answer(rsp, actionId, b);
    return;
  }
  // Level 99 returns fixed texts with Rc 0 before the table is consulted, so it answers even for a
  // partition that does not exist.
  if (level == 99) {
    b.setStr(kOut, "Test stdout buffer.");
    b.setStr(kErr, "Test stderr buffer.");
    answer(rsp, actionId, b);
    return;
  }
  int slot = table_.findMTMSLPAR(mtm, ms, lpar);
  if (slot < 0) {
    __VError("Unknown partition!");
    b.at(kRc).value.val_int32 = kRcInvalid;
    b.setStr(kOut, partition_text(kUnknownPartition, mtm, ms, lpar));
    answer(rsp, actionId, b);
    return;
  }
  if (table_.get(slot).state != kStateActive) {
    __VWarning("Inactive partition!");
    b.at(kRc).value.val_int32 = kRcInactive;
    b.setStr(kOut, partition_text(kNoSession, mtm, ms, lpar));
    answer(rsp, actionId, b);
    // This request never took the busy flag: clearing it would let a third
    // request run beside one still under way on the partition.
    __VDebug("StatMasks=0x%x", table_.get(slot).busy ? 1u : 0u);
    __VTrace("Exit caDLparCommand");
    return;
  }
  // Level 0xffff fixes the message id at 0xffff; any other level gets a random one.
  std::uint16_t id = static_cast<std::uint16_t>(level == 0xffff ? 0xffff : __getUniqueInt());
  // One command at a time per partition: the flag is taken at once or waited for.
  table_.acquireBusy(slot, timings_.busyStep, [] { __VTrace("WAITING for other DLPAR op to finish!"); });
  // Stored only once the flag is held. A slot has a single messageId, and writing it earlier would
  // replace the id of the command still running, whose output may yet have to be retrieved by it.
  table_.update(slot, [&](NodeSession& s) { s.messageId = id; });
  NodeSession n = table_.get(slot);
  DrmAnswer a = link_->drmAction(n.nodeName, "DCommand", {SdValue::str(cmd), SdValue::i32(id), SdValue::str("C")});
  // Rc starts as the result of the call itself; the branches below add CmdRc and the texts.
  b.at(kRc).value.val_int32 = a.rc;
  bool retrieve = (n.sysCmdCaps1 & kCapRetrieve) != 0;
  __VTrace("-- supportRetrieve=%d", retrieve ? 1 : 0);
  // Rc keeps the 10 or 11 while CmdRc becomes 1141.
  if (a.rc == 10 || a.rc == 11) {
    b.at(kCmdRc).value.val_int32 = kRcCommandFailed;
    b.setStr(kOut, reconfiguration_failure(static_cast<unsigned>(a.rc)));
  } else if (a.rc != 0) {
    // Here the code stands in Rc alone and CmdRc stays 0: an rc of 5 gives Rc 5 and a text ending
    // in "rc=5.".
    __VError("mc_invoke_action fails rc=%d", a.rc);
    char t[100];
    std::snprintf(t, sizeof t, "The invoke_class_action to partition fails rc=%d.", a.rc);
    b.setStr(kOut, t);
  } else if (!a.response) {
    __VError("Invalid rem_rsp_array");
    b.at(kCmdRc).value.val_int32 = kRcNoResult;
    b.setStr(kOut, "Unknown error.");
    b.setStr(kErr, "Unknown error rem_rsp_array=0");
  } else {
    // A broken connection does not tell whether the command finished on the partition. If the
    // partition can hand over kept output, that output settles the question.
    if (a.errnum == kConnectionBroken && retrieve) {
      __VError("HeartBeat broken ... Retrieve message!");
      int k = 0;
      // With the default timings this is 30 tries 20 s apart, about 10 minutes at least when none
      // succeeds, and the busy flag is held throughout.
      for (; k < timings_.retrieveTries; ++k) {
        std::this_thread::sleep_for(timings_.retrieveWait);
        // While the partition is inactive a try is used up without asking, which gives it time to
        // come back.
        if (table_.get(slot).state != kStateActive) continue;
        DrmAnswer got;
        int r = retrieveMessage(slot, &got);
        if (r == 0) {
          __VTrace("Good retrieve message k=%d!", k);
          // The retrieved answer replaces the broken one, errnum included, so the checks below
          // treat it like a direct result.
          a = std::move(got);
          break;
        }
        if (r == 99) {
          __VDebug("Terminate retrieve message at loop=%d!", k);
          break;
        }
      }
      __VDebug("End retrieve message at loop=%d!", k);
    }
    // Still set when the partition cannot retrieve, or when the loop ended without an answer.
    if (a.errnum == kConnectionBroken) {
      b.at(kCmdRc).value.val_int32 = kRcCommandFailed;
      b.setStr(kOut, reconfiguration_failure(kConnectionBroken));
    } else if (a.errnum) {
      b.at(kCmdRc).value.val_int32 = kRcPartitionError;
      char t[80];
      std::snprintf(t, sizeof t, "TAV error encountered mc_errnum0x=%x", a.errnum);
      b.setStr(kOut, t);
    } else if (a.elements.size() <= 3) {
      // Element 3 is read below, so three elements or fewer cannot be used.
      __VError("Not enough data returned elem_cnt=%zu", a.elements.size());
      b.at(kCmdRc).value.val_int32 = kRcNoResult;
      b.setStr(kOut, "Unknown error.");
      b.setStr(kErr, "Not enough returned data (" + std::to_string(a.elements.size()) + ")");
    } else {
      // Rc 0 says only that the command was run; its own result is in CmdRc. Elements 0 to 3 are
      // that result, the standard output, the error output and the number passed on as Val1.
      b.at(kRc).value.val_int32 = kRcOk;
      b.at(kCmdRc).value.val_int32 = static_cast<std::int32_t>(a.elements[0].i);
      b.setStr(kOut, a.elements[1].text);
      b.setStr(kErr, a.elements[2].text);
      b.at(kVal1).value.val_int32 = static_cast<std::int32_t>(a.elements[3].i);
      __VTrace("num pass=%d", static_cast<int>(a.elements[3].i));
      __VTrace("stderr=%.999s", a.elements[2].text.c_str());
      __VTrace("stdout=%.999s", a.elements[1].text.c_str());
    }
  }
  answer(rsp, actionId, b);
  // The branches after acquireBusy all lead here. A return added between the two would leave the
  // partition marked busy and hold up the next command for it.
  table_.releaseBusy(slot);
  __VDebug("StatMasks=0x%x", table_.get(slot).busy ? 1u : 0u);
  __VTrace("Exit caDLparCommand");
}

// ---- RemoteCommand

void LparCmdRccp::caRemoteCommand(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId) {
  __VTrace("Enter ACTION_3 caRemCommand");
  SdBuilder b;
  // Rc starts as kRcNoResult, so a branch that sets nothing does not report success.
  b.i32(kRcNoResult).i32(0).str("");
  enum { kRc, kCmdRc, kMsg };
  // Sets Rc and the message together; CmdRc is left to the branches that have one.
  auto set = [&](int rc, const std::string& msg) {
    b.at(kRc).value.val_int32 = rc;
    b.setStr(kMsg, msg);
  };
  if (!input || input->count < 5) {
    __VError("\tInvalid input.");
    set(kRcInvalid, kInvalidInput);
    answer(rsp, actionId, b);
    return;
  }
  std::string mtm = str_of(input, 0), ms = str_of(input, 1), lpar = str_of(input, 2), args = str_of(input, 4);
  int cmdId = static_cast<int>(num_of(input, 3));
  __VDebug("MTMS=<%s,%s> LparID=%s", mtm.c_str(), ms.c_str(), lpar.c_str());
  __VDebug("CmdID=%d, Args=%s", cmdId, args.c_str());
  int slot = -1;
  // Command 2 walks the table itself and needs no slot. Every other id, the debug switch and
  // unknown ones included, must name an active partition to get further.
  if (cmdId != 2) {
    slot = table_.findMTMSLPAR(mtm, ms, lpar);
    NodeSession n = table_.get(slot);
    if (slot < 0 || n.state != kStateActive) {
      if (slot < 0) __VError("Unknown partition!");
      else __VWarning("Inactive partition!");
      set(slot < 0 ? kRcInvalid : kRcInactive, partition_text(kNoSession, mtm, ms, lpar));
      answer(rsp, actionId, b);
      return;
    }
  }
  switch (cmdId) {
    case 1: {
      __VDebug("Do CMD_SHUTDOWN!");
      NodeSession n = table_.get(slot);
      std::string bad;
      auto words = shutdown_words(args, &bad);
      // Tested before the words, so that empty arguments give kRcInvalid and not kRcIllegal.
      if (args.empty()) {
        __VWarning("No command found!");
        set(kRcInvalid, kInvalidInput);
      } else if (__IllegalString(args) || !words) {
        __VWarning("Illegal options found!");
        set(kRcIllegal, kIllegal);
      } else if (!(n.sysCmdCaps1 & kCapShutdown)) {
        __VWarning("No shutdown supported Cap1=%x!", n.sysCmdCaps1);
        set(kRcUnsupported, "Unsupported function.");
      } else {
        // The partition's reconfiguration manager takes the command as one
        // text {"shutdown <args>", 0, "C"}. The words are allow-listed (no
        // character a shell reads specially), so that text means the same
        // whether the partition runs it through a shell or not.
        std::string line = "shutdown";
        // The line is built from the checked words, not from args: the words a and b give
        // "shutdown a b".
        for (const std::string& w : *words) line += " " + w;
        DrmAnswer a = link_->drmAction(n.nodeName, "DCommand", {SdValue::str(line), SdValue::i32(0), SdValue::str("C")});
        if (a.rc == 0 && !a.response) {
          __VWarning("Empty rsp_array.");
          // Rc is set to the value it already has, the initial 1140, while CmdRc becomes 1141.
          b.at(kCmdRc).value.val_int32 = kRcCommandFailed;
          set(b.at(kRc).value.val_int32, reconfiguration_failure(0));
        } else if (a.rc == 0 && !a.data) {
          // An answer without data counts as success, with CmdRc left at 0.
          __VWarning("Invalid pdata.");
          set(kRcOk, "");
        } else if (a.rc == 0) {
          // Both elements are optional: a missing result reads as 0 and a missing text as empty.
          b.at(kCmdRc).value.val_int32 = a.elements.empty() ? 0 : static_cast<std::int32_t>(a.elements[0].i);
          set(kRcOk, a.elements.size() > 1 ? a.elements[1].text : "");
        } else if (a.rc == 11) {
          // 11 is a success here, although caDlparCommand reports it as a failure: a partition
          // that is going down can drop the call before it answers.
          __VWarning("mc_invoke_class_action fails due to shutdown!");
          set(kRcOk, "");
        } else {
          __VWarning("mc_invoke_class_action fails rc=%d", a.rc);
          // The call's code goes into CmdRc and Rc becomes 1002, whereas caDlparCommand puts such
          // a code into Rc.
          b.at(kCmdRc).value.val_int32 = a.rc;
          char t[100];
          std::snprintf(t, sizeof t, "The invoke_class_action to partition fails rc=%d.", a.rc);
          set(kRcRemoteFailed, t);
        }
      }
      break;
    }
    case 2:
      for (int s : table_.used()) {
        NodeSession n = table_.get(s);
        __VDebug("CecMTMS=%s, %s", n.hwModel.c_str(), n.hwSerial.c_str());
        __VDebug("MTMS=%s, %s", mtm.c_str(), ms.c_str());
        __VDebug("Active=%d", n.active);
        // Both fields must be empty to select every partition, but "n/a" in either one is enough;
        // otherwise the machine must match. Partitions that do not match are only traced, and the
        // action still ends with Rc 0.
        if ((mtm.empty() && ms.empty()) || mtm == "n/a" || ms == "n/a" || n.isMTMS(mtm, ms)) NotifyCimom(s);
        else __VWarning("Invalid MTMS in dlparreset (%s, %s)!", mtm.c_str(), ms.c_str());
      }
      set(kRcOk, "");
      break;
    case 3:
      // Only arguments that begin with '0' switch the trace off; empty arguments switch it on. The
      // flag is one for all partitions, whichever one the request named.
      if (!args.empty() && args[0] == '0') {
        cmdDEBUG = 0;
        set(kRcOk, "Disable cmdDEBUG trace.");
      } else {
        cmdDEBUG = 1;
        set(kRcOk, "Enable cmdDEBUG trace.");
      }
      __VDebug("Args=%s, cmdDEBUG=%d", args.c_str(), cmdDEBUG.load());
      break;
    default:
      // An unknown id is refused with an empty message.
      b.at(kRc).value.val_int32 = kRcInvalid;
      break;
  }
  answer(rsp, actionId, b);
  __VTrace("Exit caRemCommand");
}

}  // namespace partop
