// An intrusive, circular, doubly linked list whose head is its own sentinel. Nothing allocates and
// nothing locks: a list belongs to one component. A node is usually a member of the T it carries.
#pragma once

namespace zarko {

template <typename T>
struct sZUVO_DLIST_NODE {
  sZUVO_DLIST_NODE* next = nullptr;  // both null while in no list
  sZUVO_DLIST_NODE* previous = nullptr;
  T* data = nullptr;
};

template <typename T>
struct sZUVO_DLIST : sZUVO_DLIST_NODE<T> {
  sZUVO_DLIST() { this->next = this->previous = this; }
  sZUVO_DLIST(const sZUVO_DLIST&) = delete;
  sZUVO_DLIST& operator=(const sZUVO_DLIST&) = delete;
};

// Makes the list empty without touching the nodes that it had.
template <typename T>
void zuvo_dlist_create(sZUVO_DLIST<T>& list) {
  list.next = list.previous = &list;
}

template <typename T>
void zuvo_dlist_insert_after(sZUVO_DLIST_NODE<T>& position, sZUVO_DLIST_NODE<T>& node, T* data) {
  node = {position.next, &position, data};
  position.next->previous = &node;
  position.next = &node;
}

template <typename T>
void zuvo_dlist_insert_before(sZUVO_DLIST_NODE<T>& position, sZUVO_DLIST_NODE<T>& node, T* data) {
  zuvo_dlist_insert_after(*position.previous, node, data);
}

template <typename T>
void zuvo_dlist_insert_head(sZUVO_DLIST<T>& list, sZUVO_DLIST_NODE<T>& node, T* data) {
  zuvo_dlist_insert_after(list, node, data);
}

template <typename T>
void zuvo_dlist_insert_tail(sZUVO_DLIST<T>& list, sZUVO_DLIST_NODE<T>& node, T* data) {
  zuvo_dlist_insert_before(list, node, data);
}

template <typename T>
void zuvo_dlist_remove(sZUVO_DLIST_NODE<T>& node) {
  node.previous->next = node.next;
  node.next->previous = node.previous;
  node.next = node.previous = nullptr;
}

template <typename T>
bool zuvo_dlist_is_empty(const sZUVO_DLIST<T>& list) {
  return list.next == &list;
}

template <typename T>
bool zuvo_dlist_is_linked(const sZUVO_DLIST_NODE<T>& node) {
  return node.next != nullptr;
}

// Every walk gives null at the end of the list.
template <typename T>
sZUVO_DLIST_NODE<T>* zuvo_dlist_next_node(const sZUVO_DLIST<T>& list,
                                          const sZUVO_DLIST_NODE<T>& node) {
  return node.next == &list ? nullptr : node.next;
}

template <typename T>
sZUVO_DLIST_NODE<T>* zuvo_dlist_prev_node(const sZUVO_DLIST<T>& list,
                                          const sZUVO_DLIST_NODE<T>& node) {
  return node.previous == &list ? nullptr : node.previous;
}

template <typename T>
sZUVO_DLIST_NODE<T>* zuvo_dlist_first_node(const sZUVO_DLIST<T>& list) {
  return zuvo_dlist_next_node(list, list);
}

template <typename T>
sZUVO_DLIST_NODE<T>* zuvo_dlist_last_node(const sZUVO_DLIST<T>& list) {
  return zuvo_dlist_prev_node(list, list);
}

template <typename T>
T* zuvo_dlist_get_next(const sZUVO_DLIST<T>& list, const sZUVO_DLIST_NODE<T>& node) {
  const auto* next = zuvo_dlist_next_node(list, node);
  return next ? next->data : nullptr;
}

template <typename T>
T* zuvo_dlist_get_prev(const sZUVO_DLIST<T>& list, const sZUVO_DLIST_NODE<T>& node) {
  const auto* previous = zuvo_dlist_prev_node(list, node);
  return previous ? previous->data : nullptr;
}

template <typename T>
T* zuvo_dlist_get_first(const sZUVO_DLIST<T>& list) {
  return zuvo_dlist_get_next(list, list);
}

template <typename T>
T* zuvo_dlist_get_last(const sZUVO_DLIST<T>& list) {
  return zuvo_dlist_get_prev(list, list);
}

}  // namespace zarko
