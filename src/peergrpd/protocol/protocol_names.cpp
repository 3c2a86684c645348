// The protocol base's names and trace output: type and error texts, the
// state word, the protocol's data, and the voting data of the running
// protocol for the group's status displays.
#include <cstdio>

#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/runtime/trace_at_level.h"

namespace {
// Holds the text for a type value without a name. The buffer is shared by the whole process, so a
// pointer returned by GetProtocolTypeStr() may change its text at the next unknown type. Copy the
// text to keep it, and never free it.
char gUnknownType[50];
// Kept apart from gUnknownType so that one trace line can show an unknown type and an unknown
// error together.
char gUnknownError[50];

// Fills one integer into a catalog message. The result is a string by value, so several results
// can be used in one expression, unlike the shared buffers above.
std::string Catalog(int n, int arg) {
  return formatmsg_peer_grp_peergrpd(n, arg);
}
}  // namespace

// A known type yields a string literal that stays valid for the life of the program; any other
// value is formatted into gUnknownType. The result is never null, so callers stream it unchecked.
const char* SVProtocol::GetProtocolTypeStr(ESVProtocolType t) {
  switch (t) {
    case kProtFailureLeave: return "FailureLeave";
    case kProtCastOut: return "CastOut";
    case kProtMerge: return "Merge";
    case kProtSourceStateReflection: return "SourceStateReflection";
    case kProtJoin: return "Join";
    case kProtExpel: return "Expel";
    case kProtLeave: return "Leave";
    case kProtGroupAttributesChange: return "ChangeAttributes";
    case kProtStateValueChange: return "StateValueChange";
    case kProtProviderMessage: return "ProviderMessage";
    case kProtSubscribe: return "Subscribe";
    case kProtGroupInfoRequest: return "GroupInfoRequest";
    case kProtVotingTimeLimit: return "VotingTimeLimit";
    case kProtResponsiveness: return "NonResponsiveness";
    default:
      // The number is printed in decimal: 99 gives "Unknown protocol type[99]!". The longest int
      // takes 36 bytes with the terminator, so the 50-byte buffer does not truncate.
      std::snprintf(gUnknownType, sizeof gUnknownType, "Unknown protocol type[%d]!", static_cast<int>(t));
      return gUnknownType;
  }
}

// Works like GetProtocolTypeStr(), with the same limit on how long the fallback text stays
// unchanged.
const char* SVProtocol::GetProtocolErrorStr(ESVProtocolErrors e) {
  switch (e) {
    case kProtErrNoError: return "No error";
    case kProtErrNoGroup: return "Nonexistent group";
    case kProtErrBadAttributes: return "Mismatched attributes";
    case kProtErrDuplicateInstance: return "Duplicate instance number";
    case kProtErrOldSequence: return "Outdated sequence number";
    case kProtErrNoSourceProvider: return "No source provider";
    case kProtErrHasPendingProtocol: return "Provider has pending protocol";
    case kProtErrMismatchedIDs: return "Proposer not recognized";
    case kProtErrInvalidGroup: return "Group does not take client joins";
    case kProtErrJoinerDied: return "Proposer died";
    case kProtErrNoProvider: return "Unknown provider";
    case kProtErrNotSupported: return "Protocol Not Supported";
    case kProtErrNameTooLong: return "Group name too long";
    case kProtErrBackLevelProviders: return "Backlevel providers for protocol";
    // The join refusal that keeps broadcasts within a message (see the
    // enumeration): named, so the trace says why, not "Unknown error code[e]!".
    case kProtErrGroupFull: return "Group has as many providers as its messages can name";
    default:
      // Error codes are printed in hexadecimal without a prefix, unlike types: 255 gives "Unknown
      // error code[ff]!".
      std::snprintf(gUnknownError, sizeof gUnknownError, "Unknown error code[%x]!", static_cast<int>(e));
      return gUnknownError;
  }
}

TraceStream& SVProtocol::WriteProtocolType(TraceStream& ts) {
  return ts << " [" << GetProtocolTypeStr(type) << "]";
}

TraceStream& SVProtocol::WriteProtocolError(TraceStream& ts) {
  return ts << " [" << GetProtocolErrorStr(errorCondition) << "]";
}

// Walks the table in order and joins the names of the bits that are set with "+". A word with
// Approved and Completed prints " state[Approved+Completed]". A bit without a row, such as
// kPrStatWaitingForMaster, does not show up, so a new state bit needs a row here to be seen in
// traces.
TraceStream& SVProtocol::WriteProtocolState(TraceStream& ts) {
  struct Name {
    int bit;
    const char* text;
  };
  static const Name names[] = {
      {kPrStatUnsubmitted, "Unsubmitted"},
      {kPrStatSubmitted, "Submitted"},
      {kPrStatExecuting, "Executing"},
      {kPrStatExecutingPostBroadcast, "ExecutingPostBroadcast"},
      {kPrStatExecutingNeedsVotes, "ExecutingNeedsVotes"},
      {kPrStatExecutingVoteSubmitted, "ExecutingVoteSubmitted"},
      {kPrStatProvidersLost, "ExecutingProvidersLost"},
      {kPrStatContinuing, "Continuing"},
      {kPrStatApproved, "Approved"},
      {kPrStatRejected, "Rejected"},
      {kPrStatCompleted, "Completed"},
      {kPrStatInError, "InError"},
  };
  ts << " state[";
  bool first = true;
  for (const auto& n : names) {
    if (!(state & n.bit)) continue;
    if (!first) ts << "+";
    first = false;
    ts << n.text;
    // The error text is nested inside the state brackets, for example " state[InError [Unknown
    // provider]]", so errorCondition is shown only while the error bit is set.
    if (n.bit == kPrStatInError) WriteProtocolError(ts);
  }
  return ts << "]";
}

// Can be called at any stage of a protocol's life, so each optional part is tested before it is
// written. The values need both their flag and their pointer, because the post-broadcast steps
// drop them once they are used.
TraceStream& SVProtocol::WriteData(TraceStream& ts) {
  ts << "SVProtocol:";
  WriteProtocolState(ts);
  ts << "\n" << protocolToken << endl;
  if (proposer) {
    ts << "[proposer:";
    proposer->WriteId(ts);
    ts << "]";
  }
  if (myGroup) {
    ts << "[group:";
    myGroup->WriteName(ts);
    ts << "]";
  }
  ts << "\nNumber phases[" << numPhases << "] this phase[" << thisPhase << "]\nsummary code["
     << summaryCode << "] time limit[" << static_cast<unsigned>(timeLimit) << "]\n";
  if (haveStateValue && proposedStateValue) {
    ts << "Proposed ";
    proposedStateValue->WriteData(ts);
    ts << endl;
  }
  if (havePBM && providerMessage) {
    providerMessage->WriteData(ts);
    ts << endl;
  }
  if (haveSourceStateValue && sourceStateValue) {
    ts << "Source-";
    sourceStateValue->WriteData(ts);
    ts << endl;
  }
  return ts << endl;
}

// Passes the dump as a callback, so WriteAtLevel() decides whether WriteData() runs. The lambda
// captures by reference and is therefore meant to run before this call returns.
TraceStream& SVProtocol::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

// Writes nothing here and returns the stream unchanged, so the call can still sit in a chain of
// output.
TraceStream& SVProtocol::WriteChangingIDs(TraceStream& ts, const TraceLevel&) { return ts; }

TraceStream& SVProtocol::WriteLocalVotingData(short longOutput, TraceStream& ts) {
  ts << getmsg_peer_grp_peergrpd(25) << endl;
  // A node without local voters still votes, because ContinuingPostBroadcast() sends its vote at
  // once. The display therefore reports whether that vote went out and leaves out the counts and
  // the summary.
  if (NumberLocalVoters() == 0) {
    ts << getmsg_peer_grp_peergrpd(26) << "  "
       << getmsg_peer_grp_peergrpd(WasVoteSubmitted() ? 27 : 28) << endl;
    return ts;
  }
  ts << Catalog(29, NumberLocalVoters()) << endl;
  // ContinuingPostBroadcast() sets localVotesNeeded to the number of local voters, so with three
  // voters both this line and the one above start at 3.
  ts << Catalog(30, localVotesNeeded) << " ("
     << getmsg_peer_grp_peergrpd(WasVoteSubmitted() ? 31 : 32) << ").\n";
  votingResults.WriteVoteSummary(ts);
  ts << endl;
  if (longOutput) {
    ts << getmsg_peer_grp_peergrpd(35) << "\n";
    WriteLocalProviderVotingData(ts);
  }
  return ts;
}

// The tally over all nodes is shown on the group leader only. Elsewhere, or without a group, the
// stream comes back untouched, without even a heading.
TraceStream& SVProtocol::WriteGlobalVotingData(short longOutput, TraceStream& ts) {
  if (myGroup == nullptr || !myGroup->AmIGroupLeader()) return ts;
  ts << getmsg_peer_grp_peergrpd(38) << endl;
  ts << Catalog(39, myGroup->NumValidNodesInGroup()) << endl;
  // Uses the same message as the local display, but the count comes from the group's nodes and not
  // from localVotesNeeded.
  ts << Catalog(30, myGroup->NumNodesNeedingToVote()) << endl;
  votingResults.WriteVoteSummary(ts);
  ts << endl;
  if (longOutput) {
    ts << getmsg_peer_grp_peergrpd(40);
    myGroup->WriteNodesThatHaveVoted(ts);
    ts << getmsg_peer_grp_peergrpd(41);
    myGroup->WriteNodesThatHaveNotVoted(ts);
  }
  return ts;
}

// Follows the same branches as WriteLocalVotingData(), but its own labels are fixed literals and
// do not depend on the message catalog. A change to what one display shows usually belongs in
// both.
TraceStream& SVProtocol::WriteCanonicalLocalVotingData(short longOutput, TraceStream& ts) {
  ts << " Local voting data: " << endl;
  if (NumberLocalVoters() == 0) {
    ts << " No local providers to vote. " << endl;
    ts << (WasVoteSubmitted() ? "  Dummy vote submitted." : "  Dummy vote not submitted.") << endl;
    return ts;
  }
  ts << " Number of local providers: " << NumberLocalVoters() << endl;
  ts << " Number of local providers not yet voted: " << localVotesNeeded << " "
     << (WasVoteSubmitted() ? "(vote submitted)." : "(vote not submitted)") << endl;
  ts << " ";
  votingResults.WriteCanonicalVoteSummary(ts);
  ts << endl;
  if (longOutput) WriteCanonicalLocalProviderVotingData(ts);
  return ts;
}

// The fixed-text twin of WriteGlobalVotingData(), with the same rule that only the leader writes.
TraceStream& SVProtocol::WriteCanonicalGlobalVotingData(short longOutput, TraceStream& ts) {
  if (myGroup == nullptr || !myGroup->AmIGroupLeader()) return ts;
  ts << "Global voting data:" << endl;
  ts << " Number of nodes in group: " << myGroup->NumValidNodesInGroup() << endl;
  ts << " Number of global providers not yet voted: " << myGroup->NumNodesNeedingToVote() << endl;
  ts << " ";
  votingResults.WriteCanonicalVoteSummary(ts);
  ts << endl;
  if (longOutput) {
    ts << " Nodes that have voted: ";
    myGroup->WriteNodesThatHaveVoted(ts);
    ts << " Nodes that have not voted: ";
    myGroup->WriteNodesThatHaveNotVoted(ts);
  }
  return ts;
}

// The group holds the per-provider details, so a protocol without a group adds nothing.
TraceStream& SVProtocol::WriteLocalProviderVotingData(TraceStream& ts) {
  return myGroup ? myGroup->WriteLocalProviderVotingData(ts) : ts;
}

TraceStream& SVProtocol::WriteCanonicalLocalProviderVotingData(TraceStream& ts) {
  return myGroup ? myGroup->WriteCanonicalLocalProviderVotingData(ts) : ts;
}

// Takes a non-const reference because WriteData() is not a const method.
TraceStream& operator<<(TraceStream& ts, SVProtocol& p) { return p.WriteData(ts); }

TraceStream& operator<<(TraceStream& ts, SVProtocol::ESuppFailureReasons r) {
  // The longest text, with eight hex digits, needs 19 bytes including the terminator. A value of
  // 18 prints as "reason[0x12]".
  char text[32];
  std::snprintf(text, sizeof text, "reason[0x%x]", static_cast<unsigned>(r));
  return ts << text;
}

TraceStream& operator<<(TraceStream& ts, SVProtocol::ESVProtocolType t) {
  return ts << SVProtocol::GetProtocolTypeStr(t);
}
