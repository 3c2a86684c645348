// What the request calls share (inside the library): a request's record and how
// its answer is decoded and delivered, running requests as one command group,
// and the writers of targets, values and arguments into command records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_records.h"

namespace kzmc {

using Decoder = bool (*)(const std::vector<Bytes>&, void**, std::uint32_t*);

struct Request {
  Bytes record;
  std::uint32_t id = 0;
  Decoder decode = nullptr;
  void** out = nullptr;          // bp/ap: the array
  std::uint32_t* count = nullptr;
  bool single = false;           // the call returns one element, not an array and count
  void (*cb)(mc_sess_hndl_t, void*, void*) = nullptr;  // bc/ac: one element at a time
  void* cb_arg = nullptr;
};

// Sends the requests as one group (ordered: all or nothing), decodes every answer
// and delivers it. 0 or the first failure.
int run_requests(const char* function, mc_sess_hndl_t s, std::vector<Request>& reqs, bool ordered);

// The version agreed on the session (0 when unknown).
unsigned session_version(mc_sess_hndl_t s);

void put_handle(CmdRecord& c, std::size_t off, const kz_resource_handle_t& h);
// Attribute value entries {name, type, 8-byte value} of define and set, their
// pointer values appended to `area`. False for a value that cannot be encoded.
bool put_values(CmdRecord& c, std::size_t count_off, std::size_t vals_off, const mc_attribute_t* attrs,
                std::uint32_t count, Bytes* area);
// A structured-data argument in the 8-byte slot at `off` (absent when none).
bool put_sd(CmdRecord& c, std::size_t off, const kz_structured_data_t* sd, Bytes* area);

// Query answer entries (24 bytes: name, id, type, 0, value) into an
// mc_attribute_t array whose pointer field is at `ptr_field` and count at
// `count_field` of the blob.
bool read_attrs(RspView& r, Blob& b, std::size_t ptr_field, std::size_t count_field, std::uint32_t entries_off,
                std::uint32_t count);

}  // namespace kzmc
