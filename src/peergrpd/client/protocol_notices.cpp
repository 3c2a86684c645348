/*
 * Turns the state of a protocol or group into the content of client notices. A filler writes raw
 * words into a zeroed buffer, a small helper cuts that buffer into typed values, and the finished
 * content goes into a new SClientNotice. The subscription builder works a second time over a
 * protocol notice built here: it takes fields from that content first and asks the group or
 * protocol only for what the content lacks. The builders keep no state between calls, and
 * RegisterNoticeMakers installs them as one table.
 */
#include "peergrpd/client/protocol_notices.h"

#include <cstring>
#include <functional>
#include <vector>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/st_supp_names.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fillers write host-order words into memory the caller provides.
std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads a count word followed by four-byte entries, instance first and node second. The loop obeys
// both the count and the end the filler returned, so a count larger than the data is cut short:
// with a count of 3 and an end 12 bytes in, the entries at offsets 4 and 8 are read and the third
// is not.
std::vector<peer_grp_provider_t> readProviders(const Bytes& b, const std::uint8_t* end) {
  std::vector<peer_grp_provider_t> out;
  if (b.size() < 4) return out;
  std::uint32_t n = word(b.data());
  const std::uint8_t* p = b.data() + 4;
  for (std::uint32_t i = 0; i < n && p + 4 <= end; ++i, p += 4) {
    std::int16_t inst, node;
    std::memcpy(&inst, p, 2);
    std::memcpy(&node, p + 2, 2);
    out.push_back(peer_grp_provider_t{inst, node});
  }
  return out;
}

// Gives the filler 8 bytes plus 8 per provider, twice what readProviders consumes per entry; a
// count of 3 makes 32 bytes, of which 16 are read back. Zero and negative counts still call the
// filler, with an 8-byte buffer. The filler has to return the address just past what it wrote.
template <typename Fill>
std::vector<peer_grp_provider_t> providers(int count, Fill fill) {
  Bytes b(8 + 8 * static_cast<std::size_t>(count > 0 ? count : 0), 0);
  auto* end = static_cast<std::uint8_t*>(fill(b.data()));
  return readProviders(b, end);
}

// The same scheme for a byte string: a length word, then the bytes. The result takes the smaller
// of the stated length and what lies before the end, so a length of 10 with the end 9 bytes in
// gives 5 bytes. Embedded zero bytes are kept.
template <typename Fill>
std::string counted(int size, Fill fill) {
  Bytes b(8 + static_cast<std::size_t>(size > 0 ? size : 0), 0);
  auto* end = static_cast<std::uint8_t*>(fill(b.data()));
  // Without this test an end inside the length word would make the subtraction below wrap to a
  // huge size.
  if (end < b.data() + 4) return {};
  std::uint32_t n = word(b.data());
  std::size_t avail = static_cast<std::size_t>(end - b.data()) - 4;
  return std::string(reinterpret_cast<const char*>(b.data() + 4), n < avail ? n : avail);
}

// Converts by a round trip: the attributes are flattened into a wire-sized buffer and parsed back
// with the ordinary wire reader, in host order because they never leave this process. The pointer
// is used unchecked, so callers test it first.
cohort_gattr externalAttributes(const SGroupAttributes* a) {
  std::uint8_t flat[kGattrWireSize] = {};
  a->FlattenExternal(flat);
  pgwire::Reader r(flat, sizeof flat, pgwire::kHostOrder);
  return get_gattr(r);
}

// These two bits arrive in the layout's fieldsPresent beside the COHORT_ field bits, but they are
// never cleared from the cached mask themselves. The first stands for COHORT_NEW_ATTRIBUTES_FIELD
// there; the second has no cached counterpart.
constexpr std::uint32_t kInternalAttributes = 0x1000;
constexpr std::uint32_t kInternalLowestGroup = 0x2000;

}  // namespace

// Fills the fields the layout asks for and records the rest in use_cached_fields. Each field ends
// in one of three ways: present with its bit cleared, absent with its bit cleared because there is
// nothing to tell, or absent with its bit still set, which refers the client to the value it
// already holds.
SSuppNotice* CreateProtocolNotification(SVProtocol* p, SSuppNotice::ESSuppNoticeTypes type,
                                        SSuppNotice::ESSuppRequestTypes requestType, const ProtocolNoticeLayout& l) {
  ProtocolNotification n;
  n.notification_type = WireNotificationType(type);
  n.protocol_type = WireRequestType(requestType);
  n.summary_code = static_cast<std::uint32_t>(p->GetSummaryCode());
  n.time_limit = p->GetTimeLimit();
  // Starts with every bit set, so a field that no step below touches counts as cached.
  std::uint32_t cached = kCohortAllCachedFields;
  const std::uint32_t f = static_cast<std::uint32_t>(l.fieldsPresent);
  auto take = [&](std::uint32_t id) { cached &= ~id; };
  if (f & COHORT_PROTOCOL_TOKEN_FIELD) {
    take(COHORT_PROTOCOL_TOKEN_FIELD);
    p->GetProtocolToken().FlattenToMsg(&n.protocol_token.emplace());
  }
  // The levels can be sent at the protocol's own wish, even when the layout does not ask. Mind the
  // order: the call takes the client level first, while the struct is built with the supplicant
  // level first.
  if ((f & kInternalLowestGroup) || p->SendLowestGroupInfo()) {
    unsigned short cl = 16, sd = 16;
    p->StoreClientAndSuppLevels(&cl, &sd);
    n.lowest_group_level = cohort_lowest_group_level{sd, cl};
  }
  if (f & COHORT_PHASE_INFO_FIELD) {
    take(COHORT_PHASE_INFO_FIELD);
    n.phase_info = peer_grp_phase_info_t{p->GetNumPhases(), static_cast<std::uint16_t>(p->GetThisPhase())};
  }
  if (f & COHORT_PROPOSING_PROVIDER_FIELD) {
    take(COHORT_PROPOSING_PROVIDER_FIELD);
    SProviderId* id = p->GetProposerId();
    // A protocol without a proposer sends -1/-1 explicitly. Since the bit is already cleared, the
    // client does not fall back on an earlier proposer.
    n.proposing_provider = id ? peer_grp_provider_t{static_cast<std::int16_t>(id->GetInst()), static_cast<std::int16_t>(id->GetNode())}
                              : peer_grp_provider_t{-1, -1};
  }
  if (f & COHORT_WHATS_CHANGED_FIELD) {
    take(COHORT_WHATS_CHANGED_FIELD);
    n.whats_changed = static_cast<std::uint32_t>(l.whatsChanged);
  }
  if (f & COHORT_CURRENT_PROVIDERS_FIELD) {
    take(COHORT_CURRENT_PROVIDERS_FIELD);
    n.current_providers = providers(l.currProvsCount, [&](void* a) { return p->FillCurrProviders(l.currProvsCount, 4, a, 1); });
  }
  // A count of 0 clears the bit even when the layout does not list the field, so the client won't
  // reuse an old list for a step that changes nobody. With a count of 2 and no layout bit, neither
  // branch runs and the cached list stands.
  if (l.changingProvsCount == 0) {
    take(COHORT_CHANGING_PROVIDERS_FIELD);
  } else if (f & COHORT_CHANGING_PROVIDERS_FIELD) {
    take(COHORT_CHANGING_PROVIDERS_FIELD);
    n.changing_providers =
        providers(l.changingProvsCount, [&](void* a) { return p->FillChangingProviders(l.changingProvsCount, 4, a, 1); });
  }
  // Follows the same three cases as the changing providers.
  if (l.leaveInfoCount == 0) {
    take(COHORT_LEAVE_INFO_FIELD);
  } else if (f & COHORT_LEAVE_INFO_FIELD) {
    take(COHORT_LEAVE_INFO_FIELD);
    Bytes b(8 * static_cast<std::size_t>(l.leaveInfoCount) + 8, 0);
    auto* end = static_cast<std::uint8_t*>(p->FillLeaveInfo(l.leaveInfoCount, 4, 4, b.data()));
    std::vector<peer_grp_leave_info_t> info;
    // Leave info has no leading count word, unlike the provider lists, so the end pointer and the
    // requested count bound the loop. For a count of 2 the buffer has 24 bytes; entries are read
    // at 0 and 8, and the spare 8 bytes are never taken as a third.
    for (const std::uint8_t* q = b.data(); q + 8 <= end && static_cast<int>(info.size()) < l.leaveInfoCount; q += 8)
      info.push_back(peer_grp_leave_info_t{word(q), word(q + 4)});
    n.leave_info = info;
  }
  // Cleared for every request first; the last branch below sets it again for an expel that carries
  // no expel info, which is the one case where the client is sent to its cached copy. The clearing
  // must therefore stay ahead of both branches.
  take(COHORT_EXPEL_INFO_FIELD);
  if (requestType == SSuppNotice::kSReqTypeExpel && l.expelInfoCount >= 1) {
    ExpelInfo e;
    e.deactivate_phase = p->GetExpelPhase();
    if (STSuppNames* flag = p->GetExpelFlag(); flag && flag->GetSize() > 0)
      e.flag.assign(flag->Bytes(), flag->GetSize());
    n.expel_info = e;
  } else if (requestType == SSuppNotice::kSReqTypeExpel) {
    cached |= COHORT_EXPEL_INFO_FIELD;
  }
  if (f & COHORT_CURRENT_GROUP_STATE_FIELD) {
    take(COHORT_CURRENT_GROUP_STATE_FIELD);
    n.current_state = counted(l.currStateSize, [&](void* a) { return p->FillCurrStateInfo(4, a); });
  }
  if (f & COHORT_PROPOSED_GROUP_STATE_FIELD) {
    take(COHORT_PROPOSED_GROUP_STATE_FIELD);
    n.proposed_state = counted(l.propStateSize, [&](void* a) { return p->FillPropStateInfo(4, a); });
  }
  // Source state and provider message are cleared whether or not they are present, so a missing
  // one is never read as "use the cached value". The current and proposed states above differ:
  // left out, they stay cached.
  take(COHORT_SOURCE_GROUP_STATE_FIELD);
  if (f & COHORT_SOURCE_GROUP_STATE_FIELD)
    n.source_state = counted(l.sourceStateSize, [&](void* a) { return p->FillSourceStateInfo(4, a); });
  take(COHORT_PROVIDER_MESSAGE_FIELD);
  if (f & COHORT_PROVIDER_MESSAGE_FIELD)
    n.provider_message = counted(l.pbmSize, [&](void* a) { return p->FillPBMInfo(4, a); });
  // When the layout has the bit but no attributes, the cached bit stays set.
  if ((f & kInternalAttributes) && l.attributes) {
    take(COHORT_NEW_ATTRIBUTES_FIELD);
    n.new_attributes = externalAttributes(l.attributes);
  }
  n.use_cached_fields = cached;
  // Result lists need a code level above 15 and are never sent.
  p->ClearVoterInfoList();
  // The notice is given the protocol as well as the content; CreateSubscriptionNotification later
  // gets both back from it.
  auto* notice = new SClientNotice(type, requestType, p);
  notice->SetContent(n);
  return notice;
}

// Adds the group's present attributes to the error only for PEER_GRP_BAD_GROUP_ATTRIBUTES, and
// only when protocol, group and attributes all exist; otherwise a null pointer is passed on. The
// attributes live in this frame, so the pointer is valid only until this function returns.
SSuppNotice* CreateProtocolDelayedError(SVProtocol* p, SSuppNotice::ESSuppRequestTypes requestType, int memberToken,
                                        int delayedError, SSuppContainer* request) {
  cohort_gattr current;
  const cohort_gattr* attrs = nullptr;
  if (delayedError == PEER_GRP_BAD_GROUP_ATTRIBUTES && p && p->GetGroup() && p->GetGroup()->GetGroupAttributes()) {
    current = externalAttributes(p->GetGroup()->GetGroupAttributes());
    attrs = &current;
  }
  return CreateDelayedErrorNotification(p, requestType, memberToken, delayedError, request, attrs);
}

// The providers announced are read through the protocol's changing-provider filler, and count must
// be the number it is to write.
SSuppNotice* CreateAnnouncementNotification(SVProtocol* p, int count) {
  AnnouncementNotification a;
  a.summary_code = static_cast<std::uint32_t>(p->GetSummaryCode());
  a.providers = providers(count, [&](void* at) { return p->FillChangingProviders(count, 4, at, 1); });
  auto* notice = new SClientNotice(SSuppNotice::kSNoTypeAnnouncement, SSuppNotice::kSReqTypeResponsiveness, p);
  notice->SetContent(a);
  return notice;
}

namespace {

bool isLeaveRequest(int r) {
  return r == SSuppNotice::kSReqTypeFailureLeave || r == SSuppNotice::kSReqTypeLeave ||
         r == SSuppNotice::kSReqTypeExpel || r == SSuppNotice::kSReqTypeCastOut;
}

// Has the filler lay the entries end to end and cuts them into slices of exactly size bytes,
// keeping trailing zeros. Three entries of 8 bytes are taken at offsets 0, 8 and 16 of a 28-byte
// buffer.
AliasBlock aliasBlock(std::uint32_t kind, int entries, int size, const std::function<void(char*)>& fill) {
  AliasBlock b;
  b.special_flag = kind;
  b.entry_size = static_cast<std::uint32_t>(size);
  std::vector<char> raw(static_cast<std::size_t>(entries) * static_cast<std::size_t>(size) + 4, 0);
  fill(raw.data());
  for (int i = 0; i < entries; ++i) b.entries.emplace_back(raw.data() + i * size, static_cast<std::size_t>(size));
  return b;
}

}  // namespace

SSuppNotice* CreateSubscriptionNotification(unsigned sub, int token, int whichNotice, SSuppNotice* protocolNotice,
                                            SGroup* group, Boolean dissolve, Boolean ackRequired, Boolean* dissolvedOut) {
  // Set before anything else so that the null return below also reports "not dissolved".
  if (dissolvedOut) *dissolvedOut = gkFALSE;
  const ProtocolNotification* pn = nullptr;
  SVProtocol* protocol = nullptr;
  // A null notice, or one of another class, fails the cast and leaves pn and protocol null. The
  // later steps test these two rather than protocolNotice itself.
  if (auto* cn = dynamic_cast<SClientNotice*>(protocolNotice)) {
    pn = std::get_if<ProtocolNotification>(&cn->Content());
    protocol = cn->Protocol();
  }
  bool persistent = sub & PEER_GRP_SUBSCRIBE_PERSISTENCE;
  bool first = whichNotice == 1;
  bool dissolving = dissolve;
  SubscriptionNotification s;
  s.subscriber_token = token;
  if (persistent) s.subscription_type |= PEER_GRP_SUBSCRIPTION_PERSISTENT;
  if (sub & PEER_GRP_SUBSCRIBE_STATE) {
    if (pn && pn->current_state) {
      s.current_state = *pn->current_state;
    } else if (first && group) {
      s.current_state = counted(group->GetCurrStateSize(), [&](void* a) { return group->FillCurrStateInfo(4, a); });
    }
    if (s.current_state) s.subscription_type |= PEER_GRP_SUBSCRIPTION_STATE;
  }
  // A subscriber to deltas alone still gets the full membership in its first notice, which gives
  // it a base to apply the deltas to.
  bool wantMembership = (sub & PEER_GRP_SUBSCRIBE_MEMBERSHIP) ||
                        (first && (sub & (PEER_GRP_SUBSCRIBE_DELTA_JOINS | PEER_GRP_SUBSCRIBE_DELTA_LEAVES)));
  // leaveParts counts the pieces announced by special_data and specialFlag names them: 1 for leave
  // info, 2 for current aliases, 4 for changing aliases. Leave info with changing aliases gives 2
  // parts and flag 5.
  int leaveParts = 0;
  std::uint32_t specialFlag = 0;
  if (wantMembership) {
    if (pn && pn->current_providers) {
      s.current_providers = *pn->current_providers;
    } else if (first && group) {
      int n = group->NumProviders();
      s.current_providers = providers(n, [&](void* a) { return group->FillCurrProviders(n, 4, a, 1); });
    }
    if (s.current_providers) {
      s.subscription_type |= PEER_GRP_SUBSCRIPTION_MEMBERSHIP;
      int count = static_cast<int>(s.current_providers->size());
      // For a subscription that is not persistent, the member count replaces the value taken from
      // the caller: an empty list ends it, a filled one does not. A persistent subscription keeps
      // the caller's value and so outlives an empty group.
      if (!persistent) dissolving = count == 0;
      if (group && group->DoesGroupHandleAliases() && count > 0) {
        int size = group->AliasEntrySizeInBytes();
        s.current_aliases = aliasBlock(PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY, count, size,
                                       [&](char* a) { group->FillAliasInfo(a, count, size); });
        ++leaveParts;
        specialFlag |= 2;
      }
    }
  }
  // Deltas only for a membership that really changed: a rejected join or an
  // implicitly rejected failure changes nobody.
  bool changed = pn && pn->whats_changed && (*pn->whats_changed & PEER_GRP_UPDATED_MEMBERSHIP);
  // changed can be true only when pn is set, which is why protocolNotice is used below without a
  // null test.
  if (changed && (sub & (PEER_GRP_SUBSCRIBE_DELTA_JOINS | PEER_GRP_SUBSCRIBE_DELTA_LEAVES))) {
    int req = protocolNotice->RequestType();
    bool joins = req == SSuppNotice::kSReqTypeJoin && (sub & PEER_GRP_SUBSCRIBE_DELTA_JOINS);
    bool leaves = isLeaveRequest(req) && (sub & PEER_GRP_SUBSCRIBE_DELTA_LEAVES);
    // Every delta subscriber is given the changing providers; only the type
    // bit and the leave info follow the kind of the notice.
    {
      if (pn->changing_providers) {
        s.changing_providers = *pn->changing_providers;
      } else if (protocol) {
        int n = protocol->NumChangingMembers();
        s.changing_providers = providers(n, [&](void* a) { return protocol->FillChangingProviders(n, 4, a, 1); });
      }
      if (joins) s.subscription_type |= PEER_GRP_SUBSCRIPTION_DELTA_JOIN;
      if (leaves) s.subscription_type |= PEER_GRP_SUBSCRIPTION_DELTA_LEAVE;
      int changing = s.changing_providers ? static_cast<int>(s.changing_providers->size()) : 0;
      // Leave info goes out only when some member died or was deconfigured; after a purely
      // voluntary leave it is left out.
      if (leaves && protocol && (protocol->NumDeconfiguredMembers() || protocol->NumDiedMembers())) {
        if (pn->leave_info) {
          s.leave_info = *pn->leave_info;
        } else if (changing > 0) {
          Bytes b(8 * static_cast<std::size_t>(changing) + 8, 0);
          auto* end = static_cast<std::uint8_t*>(protocol->FillLeaveInfo(changing, 4, 4, b.data()));
          std::vector<peer_grp_leave_info_t> info;
          for (const std::uint8_t* q = b.data(); q + 8 <= end && static_cast<int>(info.size()) < changing; q += 8)
            info.push_back(peer_grp_leave_info_t{word(q), word(q + 4)});
          s.leave_info = info;
        }
        if (s.leave_info) {
          ++leaveParts;
          specialFlag |= 1;
        }
      }
      // The protocol supplies the aliases of the changing members, whereas those of the current
      // members came from the group.
      if (group && group->DoesGroupHandleAliases() && changing > 0 && protocol) {
        int size = group->AliasEntrySizeInBytes();
        s.changing_aliases = aliasBlock(PEER_GRP_CHANGING_ADAPTER_ALIAS_ARRAY, changing, size,
                                        [&](char* a) { protocol->FillAliasInfo(a, changing, size); });
        ++leaveParts;
        specialFlag |= 4;
      }
    }
  }
  if (leaveParts > 0) {
    s.special_data = peer_grp_special_data_transfer_t{leaveParts, specialFlag, 0};
    s.subscription_type |= PEER_GRP_SUBSCRIPTION_SPECIAL_DATA;
  }
  if (!dissolving && !persistent && group && group->GroupInvalidForSubscriptions()) dissolving = true;
  // The alias blocks need no test of their own, since setting either one also sets special_data.
  bool anyField = s.current_state || s.current_providers || s.changing_providers || s.leave_info || s.special_data;
  if (!anyField && !dissolving) {
    GS_TRACE(TRACE_DEBUG3) << "\nAsked to build subscriber notification, but no data matches request!\n" << endl;
    return nullptr;
  }
  if (dissolving) {
    s.subscription_type |= PEER_GRP_SUBSCRIPTION_DISSOLVED;
    GS_TRACE(TRACE_FYI) << "\nCreated subscriber notification with DISSOLVE set on!" << endl;
  }
  if (group) {
    const SProtocolToken& t = group->GetGroupProtocolToken();
    t.FlattenToMsg(&s.group_protocol_token);
  }
  s.ack_required = ackRequired ? 1 : 0;
  auto* notice = new SClientNotice(SSuppNotice::kSNoTypeSubscription, SSuppNotice::kSReqTypeSubscribe);
  notice->SetContent(s);
  notice->SetDissolving(dissolving);
  if (dissolvedOut) *dissolvedOut = dissolving ? gkTRUE : gkFALSE;
  return notice;
}

// Each builder's signature must match the type of the member it is assigned to, so a changed
// parameter list has to be changed in SuppNoticeMakers too.
void RegisterNoticeMakers() {
  SuppNoticeMakers m;
  m.protocolNotification = CreateProtocolNotification;
  m.delayedErrorNotification = CreateProtocolDelayedError;
  m.subscriptionNotification = CreateSubscriptionNotification;
  m.announcementNotification = CreateAnnouncementNotification;
  SetSuppNoticeMakers(m);
}
