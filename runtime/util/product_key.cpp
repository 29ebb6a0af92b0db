#include "runtime/util/product_key.h"

#include <atomic>

#include "platform/registry.h"
#include "runtime/util/paths.h"

namespace zarko {
namespace {

std::atomic<bool> client_mode{false};

std::string_view product_key() {
  constexpr std::string_view client_key = R"(SOFTWARE\Zentrivo\Client\Zarko)";
  constexpr std::string_view common_key = R"(SOFTWARE\Zentrivo\Zarko)";
  return client_mode && registry::key_exists(client_key) ? client_key : common_key;
}

}  // namespace

void zuvo_util_set_client_mode(bool client) { client_mode = client; }

uint32_t zuvo_util_get_registry_dword(std::string_view name, uint32_t fallback) {
  return registry::read_u32(product_key(), name).value_or(fallback);
}

std::optional<std::string> zuvo_util_get_registry_string(std::string_view name) {
  auto text = registry::read_string(product_key(), name);
  if (text && text->size() > max_path_length) return std::nullopt;
  return text;
}

bool zuvo_util_registry_key_exists(std::string_view key) { return registry::key_exists(key); }

}  // namespace zarko
