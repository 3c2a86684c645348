/*
 * Sorts containers by kind and parks at most one per sending node in held_, where each entry owns
 * one reference on its container. kindOf decides for both Keeps and Describe; hold does not ask
 * it, so filtering with Keeps is left to the caller. take hands the entry's reference on, while
 * drop, clear, the destructor and a replacing hold release it.
 */
#include "peergrpd/nameserver/ns_early_messages.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"

namespace {

enum class Kind { kOther, kGrovel, kProclaim, kMyLeaderIs, kInsert };

Kind kindOf(PBContainer* c) {
  switch (c->MessageType()) {
    case kSupplicantBroadcast:
    case kSupplicantMessage: {
      std::uint32_t letter = 0;
      if (!nsReadLetter(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &letter)) return Kind::kOther;
      switch (letter) {
        case NsMsg::kGrovel: return Kind::kGrovel;
        case NsMsg::kProclaim: return Kind::kProclaim;
        case NsMsg::kMyLeaderIs: return Kind::kMyLeaderIs;
        default: return Kind::kOther;
      }
    }
    case kMetagroupBroadcast:
      return c->MgMessageHeader() == kInsertBcastP1 ? Kind::kInsert : Kind::kOther;
    default:
      return Kind::kOther;
  }
}

}  // namespace

bool NsEarlyMessages::Keeps(PBContainer* c) { return kindOf(c) != Kind::kOther; }

const char* NsEarlyMessages::Describe(PBContainer* c) {
  switch (kindOf(c)) {
    case Kind::kGrovel: return "grovel";
    case Kind::kProclaim: return "proclaim";
    case Kind::kMyLeaderIs: return "my-leader-is";
    case Kind::kInsert: return "insert phase 1";
    default: return "message";
  }
}

NsEarlyMessages::~NsEarlyMessages() { clear(); }

bool NsEarlyMessages::hold(NodeNum source, PBContainer* c, Clock::time_point now) {
  if (held_.size() >= kMaxNodes && !held_.count(source)) return false;
  // The new reference is taken before the old one is released below, so holding the same container
  // again cannot bring its count to zero in between.
  c->IncrementReferenceCount();
  auto [it, fresh] = held_.try_emplace(source, Held{c, now});
  if (!fresh) {
    it->second.c->DecrementReferenceCount();
    it->second = Held{c, now};
  }
  return true;
}

PBContainer* NsEarlyMessages::take(NodeNum source, Clock::time_point now) {
  auto it = held_.find(source);
  if (it == held_.end()) return nullptr;
  Held h = it->second;
  held_.erase(it);
  // The entry has left the map by now, so a stale message must be released here; one aged exactly
  // kKeepFor is still handed out.
  if (now - h.at > kKeepFor) {
    h.c->DecrementReferenceCount();
    return nullptr;
  }
  return h.c;
}

void NsEarlyMessages::drop(NodeNum source) {
  auto it = held_.find(source);
  if (it == held_.end()) return;
  it->second.c->DecrementReferenceCount();
  held_.erase(it);
}

void NsEarlyMessages::clear() {
  for (auto& [n, h] : held_) h.c->DecrementReferenceCount();
  held_.clear();
}
