// State that lives as long as the process.
//
// The protocol threads are never joined: they still run while the host application exits. So
// nothing that they can reach may have a static destructor.
//
//   immortal<wheel_state> wheel;   // at namespace scope
//   wheel->current_slot = 0;
#pragma once

#include <utility>

namespace zarko {

template <typename T>
class immortal {
 public:
  template <typename... Args>
  explicit immortal(Args&&... args) : value_(std::forward<Args>(args)...) {}
  immortal(const immortal&) = delete;
  immortal& operator=(const immortal&) = delete;
  ~immortal() {}  // a member of a union is not destroyed

  T& operator*() { return value_; }
  T* operator->() { return &value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace zarko
