// What a managed node asks a management server: "RequestNodeManagement" of the
// server's class "ZEQ.NodeAuthenticate", run over a session of this node's
// root with the server's monitoring daemon (TCP, both ends authenticated by
// their host keys), in its unsigned form, which the server takes where its
// administrator allowed it (the node's "AllowManageRequest", or
// "AddUnrecognizedNodes"). The answer is the server's: every element is
// type-checked before it is read. Every wait on the server (the connect, each
// answer) is bounded: a server that takes the connection and then says
// nothing is told apart from a refusal. Any thread; blocks on the session,
// within the bound for each step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"

namespace mgmtsvr {

struct NodeRequest {
  std::string server;                  // the server's host name as this node reaches it
  std::string hostname;                // this node's host name, as its credentials name it
  std::uint64_t nodeId = 0;
  std::vector<std::uint8_t> publicKey; // this node's public host token
  std::vector<std::string> addresses;  // this node's IPv4 addresses towards the server
};

struct ServerAnswer {
  std::uint64_t serverId = 0;
  std::vector<std::uint8_t> serverKey;  // the server's public host token
};

// The request's structured data, which owns what its elements point to:
// version 1, an empty digest, the host name, the node id, no frame, the key,
// then the pairs 27 (the server's name here) and 44 (the addresses).
class RequestData {
 public:
  explicit RequestData(const NodeRequest& req);
  RequestData(const RequestData&) = delete;
  RequestData& operator=(const RequestData&) = delete;
  const kz_structured_data_t* get() const { return reinterpret_cast<const kz_structured_data_t*>(sd_.data()); }

 private:
  static constexpr unsigned kCount = 10;
  std::string hostname_, mtms_, server_;
  std::vector<std::string> addresses_;
  std::vector<unsigned char> digest_, key_, array_, sd_;
};

// Reads an answer; null with *out filled, or the error to give (the caller
// releases it).
cu_error_t* read_answer(const kz_structured_data_t* sd, const std::string& server, ServerAnswer* out);

// The bound of each wait on the server, in seconds. Its daemon answers a
// set-up step at once and the request as soon as its node fleet manager has
// looked at it (which must run already for the request to be let in).
constexpr int kServerWaitSeconds = 30;

// The error to give for the server's refusal `said` (its message text), with
// what to do about the usual ones.
cu_error_t* server_refusal(const char* said, const NodeRequest& req);

// Asks the server; null with *out filled, or the error to give, which says
// what to do about it.
cu_error_t* ask_to_be_managed(const NodeRequest& req, ServerAnswer* out);

}  // namespace mgmtsvr
