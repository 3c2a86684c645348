// Whether the identity map files changed since they were last read.
#include "hostauth/file/file_utils.h"
#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_trace.h"

static int idm__native_test_mapfiles_v1_body(idm_mapfiles_s* st, int i, int dep) {
  std::uint32_t& s = st->states[i];
  std::uint32_t m = 0;
  int rc = sec__time_file(st->names[i], &m);
  if (rc != 0 && rc != 21) return rc;
  const bool dep_exists = dep >= 0 && (st->states[dep] & IDM_FILE_EXISTED);
  bool changed = false;
  if (rc == 21) {
    if (s & IDM_FILE_EXISTED) {
      s = (s & ~(IDM_FILE_EXISTED | IDM_FILE_IN_USE | IDM_FILE_REREAD)) | IDM_FILE_GONE;
      st->mtimes[i] = 0;
      st->rtimes[i] = 0;
      changed = true;
    } else {
      s &= ~IDM_FILE_GONE;
    }
  } else if (!(s & IDM_FILE_EXISTED)) {
    s = IDM_FILE_EXISTED;
    st->mtimes[i] = m;
    if (!dep_exists) {
      s |= IDM_FILE_IN_USE | IDM_FILE_REREAD;
      changed = true;
    }
  } else {
    s = IDM_FILE_EXISTED;
    const bool superseded = dep_exists;
    if (!superseded) s |= IDM_FILE_IN_USE;
    if (m != st->mtimes[i]) {
      st->mtimes[i] = m;
      if (!superseded) {
        s |= IDM_FILE_REREAD;
        changed = true;
      }
    } else if (m == st->rtimes[i]) {
      // Modified within the second it was read: it may have changed again.
      if (!superseded) {
        s |= IDM_FILE_REREAD;
        changed = true;
      }
    }
    if (dep >= 0 && !superseded && (st->states[dep] & IDM_FILE_GONE)) {
      s |= IDM_FILE_REREAD;
      changed = true;
    }
  }
  idm__trace_fmt(IDM_TRACE_DIAG, 1, "map file %s: state 0x%08x %s", st->names[i], s, changed ? "changed" : "unchanged");
  return changed ? 0 : 1;
}

int idm__native_test_mapfiles_v1(idm_mapfiles_s* st, int i, int dep) {
  IdmRoutineTrace trace("idm__native_test_mapfiles_v1", "st=%p i=%d dep=%d", static_cast<void*>(st), i, dep);
  return trace.end(idm__native_test_mapfiles_v1_body(st, i, dep));
}

static int idm__native_test_mapfiles_body(idm_mapfiles_s* st) {
  if (!st) return idm::fail(idm::kBadArg, idm::kMsgBadInternalArg, "idm__native_test_mapfiles", 1);
  if (st->tag != IDM_MAPFILES_TAG || st->count != IDM_MAPFILES) {
    // Another version's layout: nothing in it is touched, and nothing is read.
    idm::fail(idm::kInternal, idm::kMsgInternal, "idm__native_test_mapfiles", 23, "[ignored]");
    return 1;
  }
  bool changed = false;
  const int deps[IDM_MAPFILES] = {-1, -1, 1};
  for (int i = 0; i < IDM_MAPFILES; ++i) {
    int rc = idm__native_test_mapfiles_v1(st, i, deps[i]);
    if (rc > 1) {
      // A failed test: no file is read (and when something had changed, the
      // list becomes empty).
      for (int j = 0; j < IDM_MAPFILES; ++j) st->states[j] &= ~(IDM_FILE_IN_USE | IDM_FILE_REREAD);
      break;
    }
    changed = changed || rc == 0;
  }
  return changed ? 0 : 1;
}

int idm__native_test_mapfiles(idm_mapfiles_s* st) {
  IdmRoutineTrace trace("idm__native_test_mapfiles", "st=%p", static_cast<void*>(st));
  return trace.end(idm__native_test_mapfiles_body(st));
}
