// A settings file: its syntax, then each value as the key table would take it.

#include "config/key_table.h"
#include "config/settings_syntax.h"
#include "runtime/bytes.h"
#include "tests/fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto items = zarko::parse_buffer(zarko::text_of({data, size}));
  for (const zarko::settings_item& item : items) {
    zarko::find_env_key(item.key);
    if (item.value) zarko::parse_setting_number(*item.value);
  }
  if (!items.empty()) zarko::fuzz::accepted();
  return 0;
}
