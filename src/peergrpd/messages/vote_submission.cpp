// The group leader's handling of a node's vote submission: the node's
// combined vote is rebuilt, the voter results it carries are added to the
// protocol's list, and the vote is registered with the protocol the group
// was running when the message arrived. Every count, length and vote value
// is checked against the message before anything is built: a malformed
// submission is traced and dropped, and the node's vote is still awaited.
#include <memory>
#include <vector>

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/voter_list_codec.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
bool knownVote(std::int32_t v) { return v >= SVote::kSuppVoteNoneGiven && v <= SVote::kSuppVoteReject; }
bool knownFailureVote(std::int32_t v) { return SVote::FailureBit(static_cast<SVote::ESuppVoteValue>(v)) >= 0; }

SVProtocol::ESuppWhichVoteInfoList listsOf(int contents) {
  int which = 0;
  if (contents & SDaemonMessage::kVoteHasVoteList) which |= SVProtocol::haveVoterList;
  if (contents & SDaemonMessage::kVoteHasStateList) which |= SVProtocol::haveStateValueList;
  if (contents & SDaemonMessage::kVoteHasMsgList) which |= SVProtocol::havePBMList;
  return static_cast<SVProtocol::ESuppWhichVoteInfoList>(which);
}

const char* listsName(SVProtocol::ESuppWhichVoteInfoList which) {
  static const char* const names[] = {"haveNone",           "haveVoterList",
                                      "haveStateValueList", "haveVoteAndStateValueList",
                                      "havePBMList",        "haveVoteAndPBMList",
                                      "haveStateValueAndPBMList", "haveAllList"};
  return which >= 0 && which <= 7 ? names[which] : "?";
}
}  // namespace

void SDaemonMessage::HandleVoteSubmission() {
  if (!protocol) {
    GS_TRACE(TRACE_WEIRD) << "Received a vote, but no running protocol!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return;
  }
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::TokenAt(layout)));
  SProtocolToken token = c.Token();
  c.SeekTo(b + msgwire::kVoteVoters);
  std::int32_t voters = c.I32();
  std::int32_t submitted = c.I32();
  std::int32_t proposedDefault = c.I32();
  std::int32_t contents = c.I32();
  std::int32_t numFailures = c.I32();
  if (!c.ok()) {
    Drop("vote submission shorter than its fixed part");
    return;
  }
  if (voters < 0 || (!knownVote(submitted) && !knownFailureVote(submitted)) || !knownVote(proposedDefault)) {
    Drop("vote submission with an unknown vote value or voter count");
    return;
  }
  NodeNum node = HeaderNode();
  // One vote per node of the vote: any other would sway the result.
  if (myGroup->nodeTable && myGroup->nodeTable->OwesNoVote(node)) {
    Drop("vote submission from a node that owes no vote");
    return;
  }

  if (contents == kVoteHasNormal) {
    SVote vote(token, static_cast<SVote::ESuppVoteValue>(submitted),
               static_cast<SVote::ESuppVoteValue>(proposedDefault), voters, 0, nullptr, 0, nullptr);
    protocol->RegisterVoteValue(vote, node);
    return;
  }

  std::uint32_t stateLen = 0, pbmLen = 0;
  const std::uint8_t* state = nullptr;
  const std::uint8_t* pbm = nullptr;
  if (contents & kVoteHasStateValue) state = c.Counted(&stateLen, 0xFFFFFFFFu);
  if (contents & kVoteHasPBM) pbm = c.Counted(&pbmLen, 0xFFFFFFFFu);
  if (!c.ok()) {
    Drop("vote submission shorter than its state value or message");
    return;
  }

  std::unique_ptr<SProviderId[]> failedIds;
  std::unique_ptr<SVote::ESuppVoteValue[]> failureVotes;
  if (contents & kVoteHasFailures) {
    if (numFailures <= 0) {
      GS_TRACE(TRACE_FYI) << "Vote contents say we have failures, but failure count is zero!" << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      numFailures = 0;
    } else {
      if (static_cast<std::uint64_t>(numFailures) * msgwire::kVoteFailureRecordSize > c.remaining()) {
        Drop("vote submission shorter than its failure reports");
        return;
      }
      GS_TRACE(TRACE_DEBUG) << "vote submission received:[" << numFailures << "] failure reports!" << endl;
      failedIds.reset(new SProviderId[static_cast<std::size_t>(numFailures)]);
      failureVotes.reset(new SVote::ESuppVoteValue[static_cast<std::size_t>(numFailures)]);
      for (std::int32_t i = 0; i < numFailures; ++i) {
        std::uint32_t rec = c.pos();
        std::int32_t reason = c.I32();
        failedIds[i] = c.Id(layout);
        c.SeekTo(rec + msgwire::kVoteFailureRecordSize);
        if (!knownFailureVote(reason)) {
          Drop("vote submission with an unknown failure vote value");
          return;
        }
        failureVotes[i] = static_cast<SVote::ESuppVoteValue>(reason);
      }
      if (!c.ok()) {
        Drop("vote submission shorter than its failure reports");
        return;
      }
    }
  } else {
    numFailures = 0;
  }

  std::vector<VoterInfo> entries;
  if (contents & kVoteHasAllList) {
    std::uint32_t count = c.U32();
    GS_TRACE(TRACE_DEBUG) << "_numVoterInfo=" << count << endl;
    if (!c.ok() || (count > 0 && !ReadVoterInfoList(c, count, (contents & kVoteHasVoteList) != 0,
                                                   (contents & kVoteHasStateList) != 0,
                                                   (contents & kVoteHasMsgList) != 0, entries))) {
      Drop("vote submission shorter than its voter results");
      return;
    }
  }

  SVote vote(token, failedIds.get(), static_cast<SVote::ESuppVoteValue>(submitted),
             static_cast<SVote::ESuppVoteValue>(proposedDefault), failureVotes.get(), voters, numFailures, stateLen,
             reinterpret_cast<const char*>(state), pbmLen, reinterpret_cast<const char*>(pbm));
  if (!entries.empty()) {
    protocol->whichVoteInfoList = listsOf(contents);
    GS_TRACE(TRACE_DEBUG) << "Voter result lists [" << static_cast<int>(protocol->whichVoteInfoList) << ":"
                          << listsName(protocol->whichVoteInfoList) << "]" << endl;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      VoterInfo& e = entries[i];
      GS_TRACE(TRACE_DEBUG) << "voter result[" << i << "] id[" << e.providerId << "] contents[" << e.voteContents
                            << "] vote[" << e.voteValue << "] summary[" << e.summaryCode << "] failure["
                            << e.failureReason << "] state value[" << e.stateValue << "] message[" << e.PBM
                            << "]" << endl;
      protocol->AddToVoterInfoList(e);
    }
  }
  protocol->RegisterVoteValue(vote, node);
}
