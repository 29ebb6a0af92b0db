// A shared library loaded at run time: the optional packet filter, virtual-channel plug-ins.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zarko::platform {

// The file name of a library on this platform: "pth_filter" is "pth_filter.so" on Linux.
std::string shared_library_file_name(std::string_view stem);

// Owns one load of a library and unloads it on destruction.
class shared_library {
 public:
  shared_library() = default;

  // A name without a folder is looked for along the platform's library search path, and the
  // platform guards what lies there. A path is taken only as a trusted file (files.h): one that
  // belongs to another user than this process's or root, or that group or others may write, is
  // refused, and none of its code runs. A process may load by path as many times as it may hold
  // descriptors; past that, error() says that no descriptor number is left. On failure the object
  // is empty and error() says why.
  explicit shared_library(const std::string& file);

  explicit operator bool() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // An exported function, or null: `library.find<int(void*)>("name")`.
  template <typename Function>
  Function* find(const char* name) const {
    return reinterpret_cast<Function*>(find_symbol(name));
  }

 private:
  struct unloader {
    void operator()(void* handle) const;
  };

  void* find_symbol(const char* name) const;

  std::unique_ptr<void, unloader> handle_;
  std::string error_;
};

}  // namespace zarko::platform
