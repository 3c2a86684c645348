// A group's three member lists (every provider, the local providers, the
// local subscribers): entry, removal with compaction, lookups, the lowest
// levels, the flat provider list, and the fan-out to local members.
#include <cstring>
#include <sstream>

#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "peergrpd/values/state_value.h"

namespace {
constexpr SVSuppIndex kProviderGrowth = 64;
constexpr SVSuppIndex kLocalGrowth = 8;

// Members keep their index, so the positions they store stay valid, and the new slots are zeroed
// because null means free. Only the pointer array is deleted, not the members. A null array with 0
// slots works too: nothing is copied and delete[] accepts null.
template <typename T>
void growArray(T**& array, SVSuppIndex& slots, SVSuppIndex newSlots) {
  T** bigger = new T*[newSlots]();
  for (SVSuppIndex i = 0; i < slots; ++i) bigger[i] = array[i];
  delete[] array;
  array = bigger;
  slots = newSlots;
}

// The first free slot, growing the array by 8 when it is full.
template <typename T>
SVSuppIndex freeLocalSlot(SGroup* g, T**& array, SVSuppIndex& slots, int count, const char* what) {
  // With 8 slots and a count of 8 the scan is skipped, the array grows to 16 and slot 8 is
  // answered. With a count of 7 the one hole is found and reused.
  if (count < slots) {
    for (SVSuppIndex i = 0; i < slots; ++i)
      if (!array[i]) return i;
  }
  // Saved first, because growArray changes slots through the reference; old is also the index of
  // the first new slot.
  SVSuppIndex old = slots;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG);
    g->WriteName(_traceStream);
    _traceStream << what << old << " to " << old + kLocalGrowth << endl;
  }
  growArray(array, slots, old + kLocalGrowth);
  return old;
}

// Traces the message, the members given (null ones are skipped) and the whole group before
// asserting, so the state that failed the check is on record. The caller passes its own __LINE__
// as at, since using it in here would point at this helper.
[[noreturn]] void listFatal(SGroup* g, const char* line, const char* assertion, int at,
                           SVSuppMember* first = nullptr, SVSuppMember* second = nullptr) {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << line << endl;
  if (first) first->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  if (second) second->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  g->WriteData(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, __FILE__, at, HA_BUILD_STAMP, nullptr);
}
}  // namespace

// Stores at index numberProviders, which is the first free slot only while the list has no holes,
// so a run of removals must be finished with last set before anything is appended. A failed
// provider enters the lists but not the node table.
int SGroup::AppendRealProvider(SProvider* provider, int local, int conditional, int condCount) {
  // With conditional set, the array is sized at once for condCount providers beyond the present
  // ones.
  SVSuppIndex total = conditional ? numberProviders + condCount : numberProviders + 1;
  // In the unconditional case this keeps a slot spare: with 64 slots and 63 providers total is 64,
  // so the array grows to 128 before slot 63 is filled.
  if (total >= providerListSlots) {
    SVSuppIndex grown = providerListSlots + kProviderGrowth;
    // One step can be too small for a batch: with 64 slots and a total of 200, 128 does not reach,
    // so grown becomes 264.
    if (grown <= total) grown = total + kProviderGrowth;
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG);
      WriteName(_traceStream);
      _traceStream << "\n expanding provider array, from " << providerListSlots << " to " << grown << endl;
    }
    growArray(providerList, providerListSlots, grown);
  }
  providerList[numberProviders] = provider;
  provider->SetGroupListPosition(numberProviders);
  ++numberProviders;
  if (local) InsertLocalProvider(provider);
  if (!provider->IsMemberFailed()) nodeTable->AddMember(provider->GetNodeNumber(), provider);
  return numberProviders;
}

int SGroup::InsertLocalProvider(SProvider* provider) {
  SVSuppIndex slot = freeLocalSlot(this, providerLocalList, providerLocalListSlots, numberLocalProviders,
                                   "\n expanding local provider array, from ");
  providerLocalList[slot] = provider;
  // Removal finds the provider again by this slot, so it must not move while it is in the local
  // list; holes are reused instead of closed.
  provider->SetLocalListPosition(slot);
  return ++numberLocalProviders;
}

int SGroup::InsertSubscriber(SSubscriber* subscriber) {
  SVSuppIndex slot = freeLocalSlot(this, subscriberLocalList, subscriberLocalListSlots, numberLocalSubscribers,
                                   "\n expanding subscriber array, from ");
  subscriberLocalList[slot] = subscriber;
  subscriber->SetGroupListPosition(slot);
  ++numberLocalSubscribers;
  if (!subscriber->IsMemberFailed()) nodeTable->AddMember(subscriber->GetNodeNumber(), subscriber);
  return numberLocalSubscribers;
}

// Holes can lie anywhere, so the count cannot bound the scan. A null argument would match a free
// slot; pass a real subscriber.
Boolean SGroup::SubscriberWasInserted(SSubscriber* subscriber) {
  for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
    if (subscriberLocalList[i] == subscriber) return gkTRUE;
  return gkFALSE;
}

// localSvi is -1 for a provider that is not in the local list. The provider is unlinked but not
// deleted, and goes back to the caller. When several leave together, pass last as 0 until the
// final one: the holes stay open meanwhile, so the indexes of the others remain valid.
SProvider* SGroup::RemoveRealProvider(SVSuppIndex svi, SVSuppIndex localSvi, int last) {
  GS_TRACE(TRACE_DEBUG3);
  WriteName(_traceStream);
  _traceStream << "\n removing provider from slot: " << svi << endl;
  SProvider* sprc = ProviderAt(svi);
  if (!sprc) listFatal(this, "Trying to remove from empty provider slot.", "NULL != _sprc", __LINE__);
  if (localSvi != -1) {
    // Checked before anything is cleared, so a mismatch is dumped with both lists still as they
    // were.
    if (LocalProviderAt(localSvi) != sprc) {
      std::ostringstream line;
      line << "\nProvider != in real (" << static_cast<const void*>(sprc) << ") local ("
           << static_cast<const void*>(LocalProviderAt(localSvi)) << ")";
      listFatal(this, line.str().c_str(), "_sprc == providerLocalList[local_svi]", __LINE__, sprc);
    }
    providerLocalList[localSvi] = nullptr;
    --numberLocalProviders;
  }
  providerList[svi] = nullptr;
  --numberProviders;

  sprc->RemoveFromGroup();
  NodeNum node = sprc->GetNodeNumber();
  if (sprc->MemberInsertedOnNode()) nodeTable->RemoveMember(node, sprc->GetNodeListPosition());

  // Counted after the member has left the node table, so this is what remains. Target groups hear
  // that a node has run out of providers even in the middle of a run, with last 0.
  SVSuppIndex left = nodeTable->NumberProviders(node);
  if (left < 1 && numberTargetGroups > 0) {
    for (int i = 0; i < numTargetSlots; ++i)
      if (targetGroups[i]) targetGroups[i]->SourceProvidersGone(node, left);
  }

  // Slots A, -, C, -, E with numberProviders 3: A is counted, C moves to slot 1, E to slot 2, and
  // the loop stops as ixCount reaches 0. Each moved provider is told its new position, because
  // removal by pointer reads it back.
  if (last) {
    // Close the holes, keeping the order.
    int ixCount = numberProviders;
    SVSuppIndex ix = 0;
    for (; ix < providerListSlots && ixCount > 0; ++ix) {
      if (providerList[ix]) {
        --ixCount;
        continue;
      }
      SVSuppIndex from = ix + 1;
      while (from < providerListSlots && !providerList[from]) ++from;
      if (from >= providerListSlots) break;
      providerList[ix] = providerList[from];
      providerList[from] = nullptr;
      providerList[ix]->SetGroupListPosition(ix);
      --ixCount;
    }
    // A remainder means numberProviders claims more providers than the array holds.
    if (ixCount != 0) {
      listFatal(this,
                "Reordering list after removing providers, went to end of array,"
                "\ndid not move right number of entries!",
                "0 == ixCount", __LINE__);
    }
    // Comes after the compaction, so a target group that looks at its source now finds a list
    // without holes.
    for (int i = 0; i < numTargetSlots; ++i)
      if (targetGroups[i]) targetGroups[i]->SourceGroupCompleted();
  }

  // Does not depend on last. The old state value is replaced rather than just deleted, because
  // FillCurrStateInfo uses stateValue without a null test.
  if (numberProviders == 0) {
    delete stateValue;
    stateValue = new SStateValue();
    DiscardOldAttributes(gkFALSE);
  }
  return sprc;
}

// Deletes the providers, so no pointer to them may be used afterwards, whereas RemoveRealProvider
// hands them back. Target groups are not told here, and the state value and attributes are left
// alone. Holes in the list do no harm, as every slot is visited.
int SGroup::DropAllProviders() {
  int dropped = 0;
  for (SVSuppIndex i = providerListSlots - 1; i >= 0; --i) {
    SProvider* p = providerList[i];
    if (!p) continue;
    providerList[i] = nullptr;
    SVSuppIndex local = p->GetGroupLocalListPosition();
    // The stored position counts only if that slot really holds this provider, so an unset or
    // outdated one cannot clear another provider's slot.
    if (local >= 0 && local < providerLocalListSlots && providerLocalList[local] == p) {
      providerLocalList[local] = nullptr;
      --numberLocalProviders;
    }
    p->RemoveFromGroup();
    if (p->MemberInsertedOnNode()) nodeTable->RemoveMember(p->GetNodeNumber(), p->GetNodeListPosition());
    delete p;
    ++dropped;
  }
  numberProviders = 0;
  return dropped;
}

// Reads both positions from the provider, which must therefore still be in the list, and answers
// the number of providers left instead of the removed one.
int SGroup::RemoveRealProvider(SProvider* provider, int last) {
  RemoveRealProvider(provider->GetGroupListPosition(), provider->GetGroupLocalListPosition(), last);
  return numberProviders;
}

// The node table entry goes first, and both tables must name the same object before the group's
// slot is cleared. The subscriber is not deleted here.
SSubscriber* SGroup::SubscriberGone(SVSuppIndex grpidx, SVSuppIndex nodeidx) {
  SSubscriber* sprc = LocalSubscriberAt(grpidx);
  if (!sprc) listFatal(this, "Trying to remove from empty subscriber slot.", "NULL != sprc", __LINE__);
  // A subscriber that failed before it was inserted never entered the node table.
  SVSuppMember* spnode = nodeidx == -1 ? sprc : nodeTable->RemoveMember(sprc->GetNodeNumber(), nodeidx);
  GS_TRACE(TRACE_DEBUG) << "\n removing subscriber from slot: " << grpidx << endl;
  if (spnode != sprc) {
    listFatal(this, "Subscriber in group table does not match in node table!", "spnode == sprc", __LINE__,
              sprc, spnode);
  }
  subscriberLocalList[grpidx] = nullptr;
  --numberLocalSubscribers;
  sprc->RemoveFromGroup();
  return sprc;
}

void SGroup::UnsubscribeFromTheGroup(SVSuppIndex grpidx, SVSuppIndex nodeidx) { SubscriberGone(grpidx, nodeidx); }

SSubscriber* SGroup::RemoveSubscriber(SVSuppIndex grpidx, SVSuppIndex nodeidx) {
  return SubscriberGone(grpidx, nodeidx);
}

// ---------------------------------------------------------------- lookups

SProvider* SGroup::FindLocalInstance(ProviderInstance inst) {
  if (numberLocalProviders == 0) return nullptr;
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i) {
    SProvider* p = providerLocalList[i];
    if (p && p->GetInstance() == inst) return p;
  }
  return nullptr;
}

// A local id is matched by instance alone, so its serial plays no part. A remote id goes to the
// node table first; if that yields nothing, or a member that is not a provider, the provider list
// is searched by id, which also reaches providers kept out of the node table because they had
// failed.
SProvider* SGroup::FindProvider(SProviderId* pId) {
  SProvider* found = nullptr;
  if (pId->LocalNode()) {
    found = FindLocalInstance(pId->GetInst());
  } else {
    SVSuppMember* m = nodeTable->FindMember(pId);
    if (m && m->KindOfMember() == gkProviderMember) {
      found = static_cast<SProvider*>(m);
    } else {
      GS_TRACE(TRACE_FYI);
      WriteName(_traceStream);
      _traceStream << "Provider not in nodeTable for [" << pId->GetNode() << "].  Search providerList." << endl;
      for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i) {
        SProvider* p = providerList[i];
        if (p && *p->GetProviderId() == *pId) {
          found = p;
          break;
        }
      }
    }
  }
  GS_TRACE(TRACE_DEBUG3) << "Looked for provider for pId[" << *pId << "] found address ["
                         << static_cast<const void*>(found) << "]" << endl;
  return found;
}

SProvider* SGroup::FindInstance(SProviderId* pId) {
  // A copy, so that clearing the serial leaves the caller's id untouched.
  SProviderId any(*pId);
  any.SetSerial(0);
  return FindProvider(&any);
}

SProvider* SGroup::FindInstance(NodeNum node, ProviderInstance inst) {
  SProviderId any(node, inst, 0);
  return FindProvider(&any);
}

// ---------------------------------------------------------------- levels

int SGroup::CheckProvidersClientLevel(unsigned short level, int returnLowest) {
  // 16 is also the highest answer possible for lowest: a group without providers gives 16, and 0
  // below. For providers at 3, 5 and 9 and a level of 5, lowest is 3 and below is 1, as the
  // comparison is strict.
  int lowest = 16, below = 0;
  // Stopping at numberProviders covers the whole list only while it is compact, so not in the
  // middle of a removal run.
  for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i) {
    SProvider* p = providerList[i];
    if (!p) continue;
    int l = p->GetClientLevel();
    if (l < lowest) lowest = l;
    if (l < level) ++below;
  }
  return returnLowest ? lowest : below;
}

int SGroup::CheckProvidersSuppLevel(unsigned short level, int returnLowest) {
  int lowest = 16, below = 0;
  for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i) {
    SProvider* p = providerList[i];
    if (!p) continue;
    int l = p->GetSuppLevel();
    if (l < lowest) lowest = l;
    if (l < level) ++below;
  }
  return returnLowest ? lowest : below;
}

// One pass finds both minima, which may come from different providers. An empty group yields 16
// for both.
void SGroup::StoreClientAndSuppLevels(unsigned short* cl, unsigned short* sd) {
  *cl = 16;
  *sd = 16;
  for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i) {
    SProvider* p = providerList[i];
    if (!p) continue;
    if (p->GetClientLevel() < *cl) *cl = p->GetClientLevel();
    if (p->GetSuppLevel() < *sd) *sd = p->GetSuppLevel();
  }
}

// ---------------------------------------------------------------- flat forms

void* SGroup::FillCurrProviders(int num, int numLen, void* addr, int external) {
  // A count that disagreed with the ids written after it would spoil the flat form, hence the
  // assertion.
  if (num != numberProviders) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Curr provider count == " << numberProviders << " but input count == " << num << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("num == numberProviders", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  void* at = StoreIntegerCount(numLen, num, addr);
  // There is no null test, so the list must be compact. The answer is the address just past the
  // last id, where the caller can go on writing.
  for (SVSuppIndex i = 0; i < numberProviders; ++i) {
    SProviderId* id = providerList[i]->GetProviderId();
    at = external ? id->Flatten(at) : id->Flatten3(at);
  }
  return at;
}

void* SGroup::FillCurrStateInfo(int numLen, void* addr) { return stateValue->Flatten(numLen, addr); }

// ---------------------------------------------------------------- barrier

Boolean SGroup::IsThereDomainMasterSubscriberCritical() {
  for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i) {
    SSubscriber* s = subscriberLocalList[i];
    SSupplicant* client = s ? s->getSupplicant() : nullptr;
    // Both conditions must hold for the same client; one critical client and a different one that
    // is the master daemon do not add up.
    if (client && client->IsDomainMasterCritical() && client->IsDomainMasterDaemon()) return gkTRUE;
  }
  return gkFALSE;
}

// The subscriber scan comes last and runs only when the two cheaper tests have passed.
Boolean SGroup::IsMbrshipBarrierRequired() {
  return (gDomainInfo.IsHostMbrshipBarrierSupported() && IsHostMembership() && IsThereDomainMasterSubscriberCritical())
             ? gkTRUE
             : gkFALSE;
}

// ---------------------------------------------------------------- fan-out

int SGroup::SendLocalProviderNotification(SSuppNotice* notice) {
  if (numberLocalProviders == 0) return 0;
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
    if (providerLocalList[i]) providerLocalList[i]->SendMessage(notice);
  return numberLocalProviders;
}

int SGroup::SendSubscriberNotificationToAll(SSuppNotice* notice) {
  for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
    if (subscriberLocalList[i]) subscriberLocalList[i]->SendMessage(notice);
  return numberLocalSubscribers;
}

// Pairs with SendSubscriberNotificationToNonMasters. With three subscribers, one of them the
// master daemon, the two calls reach 1 and 2 while the barrier is required, and 0 and 3 while it
// is not. Nobody is missed or told twice as long as the barrier answer stays the same between the
// calls.
int SGroup::SendSubscriberNotificationToOnlyMaster(SSuppNotice* notice) {
  if (!IsMbrshipBarrierRequired()) return 0;
  int sent = 0;
  for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i) {
    SSubscriber* s = subscriberLocalList[i];
    if (s && s->getSupplicant() && s->getSupplicant()->IsDomainMasterDaemon()) {
      s->SendMessage(notice);
      ++sent;
    }
  }
  return sent;
}

int SGroup::SendSubscriberNotificationToNonMasters(SSuppNotice* notice) {
  if (!IsMbrshipBarrierRequired()) return SendSubscriberNotificationToAll(notice);
  int sent = 0;
  for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i) {
    SSubscriber* s = subscriberLocalList[i];
    // The exact opposite of the test for the master, so a subscriber without a supplicant is
    // served here.
    if (s && (!s->getSupplicant() || !s->getSupplicant()->IsDomainMasterDaemon())) {
      s->SendMessage(notice);
      ++sent;
    }
  }
  return sent;
}

// Walks the same slots as ClearLocalProtocol, which takes the protocol away again; both answer the
// number of local providers, not a tally of calls.
int SGroup::SendLocalProtocol(SVProtocol* protocol) {
  if (numberLocalProviders == 0) return 0;
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
    if (providerLocalList[i]) providerLocalList[i]->SetVotingProtocol(protocol);
  return numberLocalProviders;
}

int SGroup::ClearLocalProtocol(SVProtocol* protocol) {
  if (numberLocalProviders == 0) return 0;
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
    if (providerLocalList[i]) providerLocalList[i]->ClearVotingProtocol(protocol);
  return numberLocalProviders;
}
