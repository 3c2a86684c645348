#include "authsvcd/server/registry.h"

#include <cstdlib>
#include <cstring>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/log/errlog.h"
#include "platform/kz_cas/cas_config.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

cas_registry CAS_REGISTRY{};

int cas__registry_init() {
  CAS_REGISTRY = cas_registry{};
  int rc = pthread_mutex_init(&CAS_REGISTRY.lock, nullptr);
  if (rc != 0) {
    FEB(ERRID_KZS_THRDI_ER, "pthread_mutex_init", "pthread_mutex_t", &CAS_REGISTRY.lock, sizeof CAS_REGISTRY.lock);
    return fail_logged(103, kMsgThread, "pthread_mutex_init", rc);
  }
  std::uint32_t n = cas__no_of_services > 0 ? static_cast<std::uint32_t>(cas__no_of_services) : 1;
  CAS_REGISTRY.services = static_cast<cas_service *>(std::calloc(n, sizeof(cas_service)));
  if (CAS_REGISTRY.services == nullptr) {
    FEB(ERRID_KZS_QUE_ER, "cas__registry_init", static_cast<std::int32_t>(n * sizeof(cas_service)));
    return fail_logged(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  CAS_REGISTRY.capacity = n;
  return 0;
}

int cas__register_service(const cas_service *record) {
  pthread_mutex_lock(&CAS_REGISTRY.lock);
  int rc = 0;
  if (CAS_REGISTRY.count == CAS_REGISTRY.capacity) {
    auto *grown = static_cast<cas_service *>(
        std::realloc(CAS_REGISTRY.services, (CAS_REGISTRY.capacity + 1) * sizeof(cas_service)));
    if (grown == nullptr) {
      FEB(ERRID_KZS_QUE_ER, "cas__register_service",
          static_cast<std::int32_t>((CAS_REGISTRY.capacity + 1) * sizeof(cas_service)));
      rc = fail_logged(6, kMsgNoMemory, __FILE__, __LINE__);
    } else {
      CAS_REGISTRY.services = grown;
      CAS_REGISTRY.capacity++;
    }
  }
  if (rc == 0) {
    cas_service &s = CAS_REGISTRY.services[CAS_REGISTRY.count];
    s = *record;
    s.table = static_cast<cas_request_entry *>(std::calloc(record->n > 0 ? record->n : 1, sizeof(cas_request_entry)));
    if (s.table == nullptr) {
      s = cas_service{};
      rc = fail(6, kMsgNoMemory, __FILE__, __LINE__);
    } else {
      if (record->n > 0) std::memcpy(s.table, record->table, record->n * sizeof(cas_request_entry));
      CAS_REGISTRY.count++;
    }
  }
  pthread_mutex_unlock(&CAS_REGISTRY.lock);
  return rc;
}

int cas__register_cas() { return 0; }

namespace {
struct Registrar {
  std::uint32_t id;
  int (*fn)();
};
Registrar g_registrars[8] = {{kServiceCas, cas__register_cas}};
int g_registrar_count = 1;
}  // namespace

void cas__add_registrar(std::uint32_t service_id, int (*registrar)()) {
  if (g_registrar_count < 8) g_registrars[g_registrar_count++] = {service_id, registrar};
}

int cas__register_services() {
  for (std::int32_t i = 0; i < cas__no_of_services; i++) {
    for (int r = 0; r < g_registrar_count; r++) {
      if (g_registrars[r].id != cas__services[i]) continue;
      int rc = g_registrars[r].fn();
      if (rc != 0) return rc;
      break;
    }
  }
  return 0;
}

int cas__select_service_handler(cas_xdata *envelope, cas_handler_t *handler) {
  *handler = nullptr;
  const std::uint32_t service = envelope->xd_words[kWordService], request = envelope->xd_words[kWordRequest];
  int rc = 0;
  pthread_mutex_lock(&CAS_REGISTRY.lock);
  const cas_service *found = nullptr;
  for (std::uint32_t i = 0; i < CAS_REGISTRY.count && found == nullptr; i++)
    if (CAS_REGISTRY.services[i].service_id == service) found = &CAS_REGISTRY.services[i];
  if (found == nullptr) {
    rc = fail(100, kMsgNoService, service);
  } else {
    for (std::uint32_t j = 0; j < found->n && *handler == nullptr; j++)
      if (found->table[j].request_id == request) *handler = found->table[j].handler;
    if (*handler == nullptr) rc = fail(101, kMsgNoRequest, request, service);
  }
  pthread_mutex_unlock(&CAS_REGISTRY.lock);
  envelope->xd_words[kWordStatus] = static_cast<std::uint32_t>(rc);
  return rc;
}
