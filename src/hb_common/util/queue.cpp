#include "hb_common/util/queue.h"

#include <new>

namespace {

void unlink(queue_str* q, queue_item* it) {
  if (it->prev)
    it->prev->next = it->next;
  else
    q->qhead = it->next;
  if (it->next)
    it->next->prev = it->prev;
  else
    q->qtail = it->prev;
  delete it;
}

}  // namespace

int queue_init(queue_str* queue) {
  if (queue == nullptr) return -1;
  queue->qhead = queue->qtail = nullptr;
  return 0;
}

queue_str* queue_create() {
  auto* q = new (std::nothrow) queue_str;
  if (q) queue_init(q);
  return q;
}

queue_str* queue_destroy(queue_str* queue, void (*f)(void*)) {
  if (queue == nullptr) return nullptr;
  for (queue_item* it = queue->qhead; it != nullptr;) {
    queue_item* next = it->next;
    if (f) f(it->ptr);
    delete it;
    it = next;
  }
  delete queue;
  return nullptr;
}

int queue_insert(queue_str* queue, void* element) {
  return queue_search_insert_before(queue, nullptr, nullptr, element);
}

int queue_search_insert_before(queue_str* queue, queue_pred_fn pred, void* key, void* element) {
  if (queue == nullptr) return -1;
  if (element == nullptr) return -2;
  auto* node = new (std::nothrow) queue_item{element, nullptr, nullptr};
  if (node == nullptr) return 1;
  queue_item* at = nullptr;
  if (pred)
    for (at = queue->qhead; at != nullptr && !pred(at->ptr, key); at = at->next) {
    }
  if (at == nullptr) {  // append
    node->prev = queue->qtail;
    if (queue->qtail)
      queue->qtail->next = node;
    else
      queue->qhead = node;
    queue->qtail = node;
  } else {
    node->next = at;
    node->prev = at->prev;
    if (at->prev)
      at->prev->next = node;
    else
      queue->qhead = node;
    at->prev = node;
  }
  return 0;
}

void* queue_delete_next_item(queue_str* queue) {
  if (queue == nullptr || queue->qhead == nullptr) return nullptr;
  void* p = queue->qhead->ptr;
  unlink(queue, queue->qhead);
  return p;
}

int queue_delete_item(queue_str* queue, void* element) {
  if (queue == nullptr) return -1;
  if (element == nullptr) return -2;
  for (queue_item* it = queue->qhead; it != nullptr; it = it->next) {
    if (it->ptr == element) {
      unlink(queue, it);
      return 0;
    }
  }
  return -1;
}

void* queue_search(queue_str* queue, queue_pred_fn pred, void* key) {
  if (queue == nullptr) return nullptr;
  for (queue_item* it = queue->qhead; it != nullptr; it = it->next)
    if (pred(it->ptr, key)) return it->ptr;
  return nullptr;
}

void* queue_search_delete(queue_str* queue, queue_pred_fn pred, void* key) {
  if (queue == nullptr) return nullptr;
  for (queue_item* it = queue->qhead; it != nullptr; it = it->next) {
    if (pred(it->ptr, key)) {
      void* p = it->ptr;
      unlink(queue, it);
      return p;
    }
  }
  return nullptr;
}

int queue_apply_func(void (*f)(void*, void*, void*), queue_str* queue, void* a, void* b) {
  if (queue == nullptr) return -1;
  for (queue_item* it = queue->qhead; it != nullptr; it = it->next) f(it->ptr, a, b);
  return 0;
}

int queue_apply_func_cond_delete(int (*f)(void*), queue_str* queue) {
  if (queue == nullptr) return -1;
  for (queue_item* it = queue->qhead; it != nullptr;) {
    queue_item* next = it->next;  // taken first: f may free the element
    if (f(it->ptr)) unlink(queue, it);
    it = next;
  }
  return 0;
}

void queue_display_items(queue_str* queue, void (*f)(void*)) {
  if (queue == nullptr) return;
  for (queue_item* it = queue->qhead; it != nullptr; it = it->next) f(it->ptr);
}

int queue_num_items(const queue_str* queue) {
  int n = 0;
  if (queue)
    for (const queue_item* it = queue->qhead; it != nullptr; it = it->next) ++n;
  return n;
}

void* queue_get_nth_item(const queue_str* queue, int n) {
  if (queue == nullptr || n < 0) return nullptr;
  for (const queue_item* it = queue->qhead; it != nullptr; it = it->next)
    if (n-- == 0) return it->ptr;
  return nullptr;
}
