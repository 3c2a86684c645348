// Fetching newer class definitions from peer daemons: one anchor per class with a
// fetch in progress, holding the requests of the peers that announced a version
// (highest version first), at most one peer asked at a time per class and at most
// one question outstanding per peer connection. Main thread.
//
// A class is fetched only when the class-id files list it under that very id and
// its name can stand in a file name: class names from peers form paths.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

struct cdef_fetch_anchor;
struct cdef_fetch_request;

// The part of a peer connection the fetch queue keeps.
struct cdef_peer {
  std::vector<cdef_fetch_request*> requests;   // this connection's queued requests
  cdef_fetch_request* outstanding = nullptr;   // the one it has been asked
  void* owner = nullptr;                       // the peer connection
};

struct cdef_fetch_request {
  cdef_fetch_anchor* anchor;
  std::uint32_t version;
  cdef_peer* peer;
};

inline constexpr std::uint32_t kEyeCfa = 0x43464130;  // "CFA0"
inline constexpr std::uint32_t kNoVersion = 0xFFFFFFFFu;

struct cdef_fetch_anchor {
  std::uint32_t eye = kEyeCfa;
  std::uint16_t class_id = 0;
  std::uint32_t highest = 0, lowest = 0;
  std::uint32_t kept_version = kNoVersion;  // the kept temporary file
  std::list<cdef_fetch_request*> queue;     // highest version first
  cdef_peer* asked = nullptr;
  std::string name;
};

// One entry of a peer's class list.
struct cdef_class_entry {
  std::uint32_t class_id;
  std::uint32_t version;
  std::string name;
};

extern std::map<std::uint16_t, cdef_fetch_anchor*> cfa_ptrs;

// Anchors and requests are counted in the daemon counters "CFA's created",
// "CFA's freed", "CFR's created" and "CFR's freed" (the long status report).

// Sends the question for `name` at `version` to the peer; 0 when it went out.
extern int (*cdef_send_fetch)(cdef_peer* peer, const std::string& name, std::uint32_t version);

// Queues a fetch for a class the peer announced. False (with a report) when the class
// is refused: a name that is not a safe file name, not in the class-id files, or
// listed there under another id.
bool queue_cdef_fetch(cdef_peer* peer, const cdef_class_entry& entry);
// Removes a request; returns its anchor when the request was the one being asked
// and others remain, else none.
cdef_fetch_anchor* remove_cdef_fetch(cdef_fetch_request* request);
void flush_cdef_queue(cdef_fetch_anchor* anchor);
void free_tmp_cdef(cdef_fetch_anchor* anchor);
void next_cdef_fetch(cdef_fetch_anchor* anchor);
// A reply to the peer's outstanding question: the whole file, in the peer's byte order
// (`foreign` set when it differs). The file is checked, converted, written beside the
// fetched definitions and installed when no higher version is still queued.
void cdef_fetch_received(cdef_peer* peer, std::vector<std::uint8_t> file, bool foreign);
// A peer connection closes: its requests go, and its class is asked of another peer.
void cdef_peer_closed(cdef_peer* peer);
