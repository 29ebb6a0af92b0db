// At start-up the sources are applied one after another, so a later one overrides an earlier one.
// After a change they are read in the opposite order into one map, in which the first entry stays,
// and only that map is applied: no key ever shows a value that a higher source overrides.
#include "config/cfg_mgr.h"

#include <algorithm>

#include "config/env.h"
#include "config/file_source.h"
#include "config/registry_source.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/util/product_key.h"

namespace zarko {
namespace {

// The server reads the two keys without "Client" in them. The client reads its own two, and turns
// to the shared ones only for defaults, where its own key does not exist.
constexpr char product_key[] = R"(SOFTWARE\Zentrivo\Zarko)";
constexpr char client_product_key[] = R"(SOFTWARE\Zentrivo\Client\Zarko)";
constexpr char policies_key[] = R"(SOFTWARE\Policies\Zentrivo\Zarko)";
constexpr char client_policies_key[] = R"(SOFTWARE\Policies\Zentrivo\Client\Zarko)";

// Defaults and rules are sibling subkeys of one key: SOFTWARE\Zentrivo\Zarko gives
// SOFTWARE\Zentrivo\Zarko\zarko_admin_defaults here and SOFTWARE\Zentrivo\Zarko\zarko_admin below.
// They are separate sources because the settings file ranks between them.
std::string defaults_of(const std::string& key) { return key + R"(\zarko_admin_defaults)"; }
std::string rules_of(const std::string& key) { return key + R"(\zarko_admin)"; }

// `otherwise` is returned without a check that it exists, as a source may be missing when it is
// added. The choice is made at load; polling does not make it again.
const char* first_existing(const char* key, const char* otherwise) {
  return zuvo_util_registry_key_exists(key) ? key : otherwise;
}

// Must be called from the highest source down. A failed reload is logged and the pass goes on with
// the other sources.
void reload_source(cZUVO_MGMT_CFG& source, cfg_settings& merged, cfg_key_set& deleted) {
  if (source.reload(merged, deleted) != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(
        MGMT_ENV, ZUVO_ERR_FAILURE,
        "cZUVO_MGMT_CFG_MGR::poll_for_changes: Failed to reload the configuration from %s",
        source.get_source_name().c_str());
  }
  // A key that one source gave up but that this source or a higher one still sets has a value in
  // `merged`, so it needs no default. Running this after each reload keeps `deleted` and `merged`
  // free of common keys.
  std::erase_if(deleted, [&merged](const std::string& key) {
    if (!merged.contains(key)) return false;
    ZUVO_LOG_INFO(
        MGMT_ENV,
        "cZUVO_MGMT_CFG_MGR::poll_for_changes: Deleted key %s found in lower priority config object",
        key.c_str());
    return true;
  });
}

void restore_defaults(const cfg_key_set& deleted) {
  for (const std::string& key : deleted) {
    // A special key has no default, and a refused one holds the system's own value.
    const sZUVO_MGMT_ENV_LOOKUP_ENTRY* row = find_env_key(key);
    if (row == nullptr || !row->configurable) continue;
    ZUVO_LOG_CRITICAL(
        MGMT_ENV, ZUVO_SUCCESS,
        "cZUVO_MGMT_CFG_MGR::poll_for_changes: Setting parameter %s removed from configs, restoring default value",
        key.c_str());
    zuvo_mgmt_env_init_default(key);
  }
}

immortal<cZUVO_MGMT_CFG_MGR> instance;

}  // namespace

// The order of calls is the order of precedence: each source is loaded at once, over those before
// it, and goes to the end of the list.
void cZUVO_MGMT_CFG_MGR::add_source(const char* loader, const char* what,
                                    std::unique_ptr<cZUVO_MGMT_CFG> source) {
  // A source that is missing stays in the list, to be picked up once it exists.
  const bool processed = source->load() == ZUVO_SUCCESS;
  // Places are counted from 1 in the log. The source must still be owned here, since its kind and
  // name are read from it; it is moved away only afterwards.
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS, "%s[%d]: %s %s from %s %s", loader, ++places_filled_,
                    processed ? "Processed" : "Did not process", what,
                    source->is_file() ? "file" : "registry", source->get_source_name().c_str());
  sources_.push_back(std::move(source));
}

void cZUVO_MGMT_CFG_MGR::add_registry(const char* loader, const char* what, std::string subkey) {
  add_source(loader, what, std::make_unique<cZUVO_MGMT_CFG_REGISTRY>(std::move(subkey)));
}

void cZUVO_MGMT_CFG_MGR::add_defaults(const char* loader, const std::string& product,
                                      const std::string& policies) {
  add_registry(loader, "over-rideable zarko defaults", defaults_of(product));
  add_registry(loader, "over-rideable admin defaults", defaults_of(policies));
}

void cZUVO_MGMT_CFG_MGR::add_settings_file(const char* loader, eZUVO_UTIL_FOLDER folder,
                                           const char* file_name) {
  if (const auto path = zuvo_util_get_folder_file_path(folder, file_name)) {
    add_source(loader, "config", std::make_unique<cZUVO_MGMT_CFG_FILE>(*path));
  } else {
    // Without a path there is no source to keep, so polling cannot pick this one up later. It
    // still takes a number: if the file is place 3, the next source logs as 4 though it is third
    // in the list.
    ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_ERR_FAILURE, "%s[%d]: Failed to construct file path %s",
                      loader, ++places_filled_, file_name);
  }
}

void cZUVO_MGMT_CFG_MGR::load_client_config_from_stores() {
  constexpr const char* loader = "cZUVO_MGMT_CFG_MGR::load_client_config_from_stores";
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS, "start %s", loader);
  // Only the defaults fall back to the shared keys. The rules below are read from the client's own
  // keys alone, and come after the settings file so that they override it.
  add_defaults(loader, first_existing(client_product_key, product_key),
               first_existing(client_policies_key, policies_key));
  add_settings_file(loader, FOLDER_LOCAL_APP_DATA, "zarko_client_settings.txt");
  add_registry(loader, "zarko policies", rules_of(client_product_key));
  add_registry(loader, "admin policies", rules_of(client_policies_key));
}

void cZUVO_MGMT_CFG_MGR::load_server_config_from_stores() {
  constexpr const char* loader = "cZUVO_MGMT_CFG_MGR::load_server_config_from_stores";
  add_defaults(loader, product_key, policies_key);
  add_settings_file(loader, FOLDER_PROGRAM_DATA, "zarko_server_settings.txt");
  add_registry(loader, "zarko policies", rules_of(product_key));
  add_registry("cZUVO_MGMT_CFG::load_server_config_from_stores", "admin policies",
               rules_of(policies_key));
}

void cZUVO_MGMT_CFG_MGR::poll_for_changes() {
  // This finds the lowest changed source. Those above it are reloaded whether they changed or not,
  // because their values decide which of its entries count.
  const auto changed = std::ranges::find_if(sources_, &cZUVO_MGMT_CFG::has_changed);
  if (changed == sources_.end()) return;

  cfg_settings merged;
  cfg_key_set deleted;
  // With five sources and a change in the third, the fifth, fourth and third are read. The pass
  // ends there if no key is left in `deleted`; otherwise the second and first are read too. The
  // iterator is stepped down before use, so starting at end() is sound.
  for (auto source = sources_.end(); source != sources_.begin();) {
    reload_source(**--source, merged, deleted);
    // The lower sources matter only for a key that the higher ones have given up.
    if (source == changed && deleted.empty()) break;
  }
  // No key restored here is also in `merged`, so a default cannot displace a configured value.
  restore_defaults(deleted);
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS,
                    "cZUVO_MGMT_CFG_MGR::poll_for_changes: Applying config changes");
  cZUVO_MGMT_CFG::apply_config_settings(merged);
}

void cZUVO_MGMT_CFG_MGR::set_config_path(std::string_view path) {
  // The path is copied, so the caller's text need not outlive the call; a shorter path is kept
  // whole.
  config_path_ = path.substr(0, max_setting_length);
}

cZUVO_MGMT_CFG_MGR& zuvo_mgmt_cfg_mgr_get_instance() { return *instance; }

// Call it once: loading only appends to the list, so a second call would stack another set of
// sources on the first. A source that does not load shows in the log, not in the result.
eZUVO_ERR zuvo_mgmt_cfg_mgr_load_config(bool is_client) {
  if (is_client) {
    instance->load_client_config_from_stores();
  } else {
    instance->load_server_config_from_stores();
  }
  return ZUVO_SUCCESS;
}

void zuvo_mgmt_cfg_mgr_poll() { instance->poll_for_changes(); }

void zuvo_mgmt_cfg_mgr_set_config_path(std::string_view path) { instance->set_config_path(path); }

}  // namespace zarko
