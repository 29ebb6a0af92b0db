// "xml_transfer.log": every stanza in full, for whoever turns it on with
// `zarko.ssig_xml_output_to_xml_transfer_log`, and the event log gets the start of each. Both are
// masked alike, with no session ID, thumbprint or signature in them, and blanked alike, with one
// line for each stanza; the file is for its owner only all the same. Used on "mgmt_ssig".
#pragma once

#include <string_view>

#include "platform/files.h"

namespace zarko::ssig {

class transfer_log {
 public:
  // Each time a secure channel opens.
  void read_setting();

  void open_if_wanted();
  void close() { file_ = {}; }
  bool is_wanted() const { return wanted_; }
  bool is_open() const { return file_.is_open(); }

  void mgmt_ssig_log_xml(const char* prefix, std::string_view text);

 private:
  bool wanted_ = false;
  platform::append_file file_;
};

}  // namespace zarko::ssig
