#include "peergrpd/nameserver/ns_early_messages.h"

#include "peergrpd/broadcast/wire/pb_container.h"

NsEarlyMessages::~NsEarlyMessages() { clear(); }

bool NsEarlyMessages::hold(NodeNum source, PBContainer* c, Clock::time_point now) {
  if (held_.size() >= kMaxNodes && !held_.count(source)) return false;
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
