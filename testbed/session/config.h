// Configuration for tests.
//
//   test::start_runtime();
//   test::start_env();
//   test::set_key("zarko.mtu_size", 1400);
//
// A test that starts the whole stack writes the settings file or the registry first instead.
#pragma once

#include "config/env.h"
#include "platform/registry.h"
#include "runtime/device.h"
#include "runtime/util/paths.h"
#include "testbed/session/support.h"

namespace zarko::test {

// Every key at its default for the role, under whatever the two files say.
inline void start_env() { ASSERT_OK(zuvo_mgmt_env_init(zuvo_device_is_client)); }

// For a key of any numeric type. Unlike a source, this does not clamp.
inline void set_key(std::string_view name, uint32_t value) {
  ASSERT_OK(env_set_number(name, true, value)) << name;
}

inline void set_key(std::string_view name, const std::string& value) {
  ASSERT_OK(zuvo_mgmt_env_set_string_by_name(name, true, value)) << name;
}

inline std::string settings_path(role of = role::client) {
  return (of == role::client
              ? zuvo_util_get_folder_file_path(FOLDER_LOCAL_APP_DATA, "zarko_client_settings.txt")
              : zuvo_util_get_folder_file_path(FOLDER_PROGRAM_DATA, "zarko_server_settings.txt"))
      .value();
}

// Each replaces the whole file; docs/configuration.md has the syntax.
inline void write_settings(std::string_view text, role of = role::client) {
  write_file(settings_path(of), text);
}

inline void write_registry(std::string_view text) { write_file(registry::file_path(), text); }

}  // namespace zarko::test
