// Destroying the broadcast layer's jobs and objects that a group's fields name.
#pragma once

// Deletes the object a field names (its destructor expects the field to name
// it still, and clears it); the field ends null either way.
template <typename T>
void pbDestroy(T*& field) {
  static_assert(sizeof(T) > 0, "include the job's header before destroying it");
  if (T* object = field) delete object;
  field = nullptr;
}

class PBGroup;

// Empties a message cache, releasing every container.
void pbEmptyFutureMessages(PBGroup* group);
