// A peer message of the fragments a test built, each checked as the receiving
// path checks it.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "proto/tav_peer/peer_header.h"
#include "proto/tav_peer/reassembly.h"

namespace kz::test {

inline tpeer::Message message_of(std::vector<tpeer::Bytes> frags) {
  tpeer::Message m;
  for (tpeer::Bytes& f : frags) {
    tpeer::Header h;
    EXPECT_EQ(tpeer::check_fragment(f.data(), f.size(), &h), tpeer::kOk);
    m.headers.push_back(h);
    m.frags.push_back(std::move(f));
  }
  return m;
}

}  // namespace kz::test
