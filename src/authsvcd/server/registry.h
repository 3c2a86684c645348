// The service registry: which handler answers which request of which
// service, looked up by words 2 (service) and 3 (request) of an envelope.
// Filled during start-up, read by every worker; each operation holds the
// registry's own lock, never together with another lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "proto/cas/envelope_format.h"

struct cas_request;

// A handler: the request record (its socket, the client's kernel identity),
// the request envelope's payload, the reply payload to fill, and the reply
// envelope (words 0 to 7 already the request's, status 0). Runs on a worker.
typedef int (*cas_handler_t)(cas_request *request, sec_buffer_desc *request_payload,
                             sec_buffer_desc *reply_payload, cas_xdata *reply);

struct cas_request_entry {
  std::uint32_t request_id;
  cas_handler_t handler;
};

struct cas_service {
  std::uint32_t service_id;
  std::uint32_t reserved;
  std::uint32_t n;
  cas_request_entry *table;
};

struct cas_registry {
  pthread_mutex_t lock;
  std::uint32_t capacity;
  std::uint32_t count;
  cas_service *services;
};

extern cas_registry CAS_REGISTRY;

// 0, 6 (memory) or 103 (the lock).
int cas__registry_init();
// Adds a copy of the record and of its table; 0 or 6.
int cas__register_service(const cas_service *record);
// Names the function that registers a service's requests when the service is
// configured (the services above this layer add theirs at start-up).
void cas__add_registrar(std::uint32_t service_id, int (*registrar)());
// The configured services, in list order, through their registrars ("cais"
// registers nothing); ids without a registrar are skipped. 0 or the first
// failure.
int cas__register_services();
// The handler for the envelope's service and request: 0, 100 (no such
// service), 101 (no such request); the result is also put in word 4.
int cas__select_service_handler(cas_xdata *envelope, cas_handler_t *handler);

// The "cais" service: nothing to register.
int cas__register_cas();
