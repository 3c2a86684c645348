// Unbounded doubly linked first-in-first-out queue of pointers.
//
// The queue owns its nodes, never the elements. No locking: one thread per queue
// (SafeQueue wraps one for hand-over between threads). Results are int codes unless
// said otherwise.
#pragma once

struct queue_item {
  void* ptr;  // the element
  queue_item* next;
  queue_item* prev;
};

struct queue_str {
  queue_item* qhead;
  queue_item* qtail;
};

using queue_pred_fn = int (*)(void* element, void* key);

// Empties a caller-owned header (its old nodes are not freed); -1 for null, else 0.
int queue_init(queue_str* queue);
// A new empty queue; null only when memory is out.
queue_str* queue_create();
// Calls f (when given) on every element from the head, frees the nodes and the
// header; returns null. Null is accepted.
queue_str* queue_destroy(queue_str* queue, void (*f)(void*));

// Appends at the tail: 0 done, -1 null queue, -2 null element, 1 out of memory.
int queue_insert(queue_str* queue, void* element);
// Inserts before the first element e with pred(e, key) non-zero, else appends;
// codes as queue_insert.
int queue_search_insert_before(queue_str* queue, queue_pred_fn pred, void* key, void* element);

// Removes and returns the head element; null when empty or the queue is null.
void* queue_delete_next_item(queue_str* queue);
// Removes the first node holding exactly that pointer: 0, -1 null queue or not
// found, -2 null element.
int queue_delete_item(queue_str* queue, void* element);

// The first element with pred(e, key) non-zero, or null; the _delete form removes it.
void* queue_search(queue_str* queue, queue_pred_fn pred, void* key);
void* queue_search_delete(queue_str* queue, queue_pred_fn pred, void* key);

// f(e, a, b) for every element, head first; -1 null queue, else 0.
int queue_apply_func(void (*f)(void*, void*, void*), queue_str* queue, void* a, void* b);
// Removes every element for which f(e) is non-zero (f may free e); -1 or 0.
int queue_apply_func_cond_delete(int (*f)(void*), queue_str* queue);
// f on every element, head first.
void queue_display_items(queue_str* queue, void (*f)(void*));

// Number of elements (by walking); 0 for null.
int queue_num_items(const queue_str* queue);
// Element n counting from 0 at the head, or null past the end.
void* queue_get_nth_item(const queue_str* queue, int n);
