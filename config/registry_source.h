// A registry key as a configuration source: each of its values is a setting of that name.
#pragma once

#include <string>

#include "config/source.h"
#include "platform/registry.h"

namespace zarko {

class cZUVO_MGMT_CFG_REGISTRY final : public cZUVO_MGMT_CFG {
 public:
  explicit cZUVO_MGMT_CFG_REGISTRY(std::string subkey)
      : subkey_{std::move(subkey)}, watch_{subkey_} {}

  bool is_file() const override { return false; }
  const std::string& get_source_name() const override { return subkey_; }
  bool has_changed() override { return watch_.has_changed(); }

 private:
  void rearm() override { watch_.rearm(); }
  eZUVO_ERR read(cfg_settings& settings) override;

  std::string subkey_;
  registry::key_watch watch_;
  bool existed_ = false;  // when last read
};

}  // namespace zarko
