// The registry's present state: the index of the file as last parsed, and what tells when to
// parse it again.
//
// A question takes the file's stamp, and while that is as when the file was parsed, the index
// answers. An edit in place that keeps the size, made within the same tick of the file system's
// clock as the one before, would leave the stamp as it was; so while the file's last change is that
// recent, a question reads the file again, and parses it only if its digest has changed. The time
// of the last change is the one that no program can set back.
//
// A file past the size cap is taken up to the last whole line within it, and the log is told. A
// file refused for its owner or permissions is read as none, and the log is told why; a change of
// either changes the stamp, so the file is taken again once it is safe. An index is made only when
// the text or the notice differs from the last one's, and each index's notice is told once: a
// refused file is told of once each time that it comes to be refused, or that the reason changes,
// however often it is asked about meanwhile.
//
// One lock guards the parsed file, and is held while the file is read and parsed, so that a
// change is parsed once however many threads ask. An index never changes once made: a question
// takes its own reference and reads it without the lock. The notice hook is called without it.
#include "platform/registry.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/linux/registry_index.h"

namespace zarko::registry {
namespace {

// Longer than any file system's tick: a file last written before this long ago can only change
// its stamp when it changes.
constexpr int64_t unsettled_ns = 2'000'000'000;

using digest = std::array<uint8_t, 32>;

// SHA-256, which tells any two texts apart.
digest digest_of(std::string_view text) {
  digest bytes{};
  EVP_Digest(text.data(), text.size(), bytes.data(), nullptr, EVP_sha256(), nullptr);
  return bytes;
}

// The text up to the cap, cut back to its last whole line when the file goes on past it, with a
// line for the log that says so. The registry decides whom to trust, so a file that another user
// than this process's or root could have written is read as none, and the line says why.
std::pair<std::string, std::string> text_within_cap(const std::string& file) {
  std::string refusal;
  std::string text =
      platform::read_file(file, max_file_size + 1, platform::file_access::trusted_owner, &refusal)
          .value_or("");
  if (!refusal.empty()) {
    return {std::string{}, "registry: " + refusal + "; it is read as if there were none"};
  }
  if (text.size() <= max_file_size) return {std::move(text), std::string{}};
  const size_t line_end = text.rfind('\n', max_file_size - 1);
  text.resize(line_end == text.npos ? 0 : line_end + 1);
  return {std::move(text), "registry: " + file + " is longer than " +
                               std::to_string(max_file_size) +
                               " bytes; the keys and values past that are not read"};
}

std::atomic<notice_hook> installed_hook = nullptr;

// The file as last parsed.
class parsed_registry {
 public:
  std::shared_ptr<const registry_index> present(const std::string& file) {
    std::shared_ptr<const registry_index> index = parse_if_changed(file);
    tell(*index);
    return index;
  }

 private:
  std::shared_ptr<const registry_index> parse_if_changed(const std::string& file) {
    const std::scoped_lock lock{mutex_};
    // The stamp is always taken before the content, so that an edit in between is seen next time.
    const std::optional<platform::file_stamp> stamp = platform::stamp_of(file);
    if (index_ && settled_ && file == file_ && stamp == stamp_) return index_;
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    auto [text, notice] = text_within_cap(file);
    const digest text_digest = digest_of(text);
    if (!index_ || file != file_ || text_digest != digest_ || notice != index_->notice()) {
      registry_index parsed = parse_registry(text, ++generations_);
      parsed.set_notice(std::move(notice));
      index_ = std::make_shared<const registry_index>(std::move(parsed));
      digest_ = text_digest;
    }
    file_ = file;
    stamp_ = stamp;
    settled_ = !stamp || stamp->changed_ns < now_ns - unsettled_ns;
    return index_;
  }

  // Once for each index that has something to say, as soon as a hook is there to hear it.
  void tell(const registry_index& index) {
    if (index.notice().empty()) return;
    const notice_hook hook = installed_hook;
    if (!hook) return;
    uint64_t told = told_generation_;
    while (told < index.generation()) {
      if (told_generation_.compare_exchange_weak(told, index.generation())) {
        hook(index.notice());
        return;
      }
    }
  }

  std::mutex mutex_;
  std::string file_;
  std::optional<platform::file_stamp> stamp_;
  bool settled_ = false;
  digest digest_{};
  std::shared_ptr<const registry_index> index_;
  uint64_t generations_ = 0;
  std::atomic<uint64_t> told_generation_ = 0;
};

parsed_registry& parsed() {
  // Never destroyed, since threads that outlive the statics may still ask.
  static parsed_registry& parsed = *new parsed_registry;
  return parsed;
}

std::shared_ptr<const registry_index> present_index() { return parsed().present(file_path()); }

template <typename T>
std::optional<T> read_as(std::string_view key, std::string_view name) {
  const auto found = read(key, name);
  if (!found || !std::holds_alternative<T>(found->data)) return std::nullopt;
  return std::get<T>(found->data);
}

}  // namespace

std::string file_path() {
  return platform::product_folder_path(platform::special_folder::program_data).value() +
         "registry.ini";
}

void set_notice_hook(notice_hook hook) {
  installed_hook = hook;
  if (hook) present_index();  // what the file as parsed before had to say
}

bool key_exists(std::string_view key) { return present_index()->exists(key); }

std::optional<std::vector<value>> values(std::string_view key) {
  return present_index()->values(key);
}

std::optional<std::vector<std::string>> subkeys(std::string_view key) {
  return present_index()->subkeys(key);
}

std::optional<value> read(std::string_view key, std::string_view name) {
  return present_index()->read(key, name);
}

std::optional<uint32_t> read_u32(std::string_view key, std::string_view name) {
  return read_as<uint32_t>(key, name);
}

std::optional<std::string> read_string(std::string_view key, std::string_view name) {
  return read_as<std::string>(key, name);
}

key_watch::key_watch(std::string key) : key_{std::move(key)} { rearm(); }

void key_watch::rearm() {
  const auto index = present_index();
  generation_ = index->generation();
  armed_ = index->subtree(key_);
}

bool key_watch::has_changed() {
  const auto index = present_index();
  if (index->generation() == generation_) return false;
  if (index->subtree(key_) != armed_) return true;
  generation_ = index->generation();  // the edit was to another key
  return false;
}

}  // namespace zarko::registry
