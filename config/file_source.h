// A settings file as a configuration source.
#pragma once

#include <optional>
#include <string>

#include "config/source.h"
#include "platform/files.h"

namespace zarko {

class cZUVO_MGMT_CFG_FILE final : public cZUVO_MGMT_CFG {
 public:
  explicit cZUVO_MGMT_CFG_FILE(std::string path) : path_{std::move(path)} {}

  bool is_file() const override { return true; }
  const std::string& get_source_name() const override { return path_; }
  bool has_changed() override { return platform::stamp_of(path_) != armed_stamp_; }

 private:
  void rearm() override { armed_stamp_ = platform::stamp_of(path_); }
  eZUVO_ERR read(cfg_settings& settings) override;
  eZUVO_ERR load_file(std::string& text) const;

  std::string path_;
  std::optional<platform::file_stamp> armed_stamp_;  // none while the file is absent
};

}  // namespace zarko
