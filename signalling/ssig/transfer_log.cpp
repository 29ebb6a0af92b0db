#include "signalling/ssig/transfer_log.h"

#include <cerrno>

#include "config/env.h"
#include "runtime/event_log.h"
#include "runtime/util/printable.h"
#include "signalling/xml/stanza.h"

namespace zarko::ssig {
namespace {

platform::append_file mgmt_log_xml_open() {
  const std::string path = zuvo_event_get_log_folder() + "xml_transfer.log";
  ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_log_xml_open): Trying to load xml_dump file: %s", path.c_str());
  auto file = platform::append_file::open(path);
  if (!file.is_open()) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(mgmt_log_xml_open): Failed to open xml logging file, %s, errno = %d",
                   path.c_str(), errno);
    return file;
  }
  ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_log_xml_open): Opened xml logging file");
  file.write(
      "==================================================================\n"
      "Successfully opened xml logging file.\n"
      "==================================================================\n");
  return file;
}

}  // namespace

void transfer_log::read_setting() {
  wanted_ = env_enabled("zarko.ssig_xml_output_to_xml_transfer_log");
}

void transfer_log::open_if_wanted() {
  if (wanted_ && !is_open()) file_ = mgmt_log_xml_open();
}

void transfer_log::mgmt_ssig_log_xml(const char* prefix, std::string_view text) {
  // A legacy peer's APDU comes here too: its keys lie beyond the first NUL.
  text = text.substr(0, text.find('\0'));
  if (const size_t root = text.find("<ZARKO>"); !text.starts_with('<') && root != text.npos) {
    text.remove_prefix(root);
  }
  // The whole stanza goes to the file, masked as in the event log: whoever can read a log must
  // not learn what would let them join the session. And, as there, it is one line of text that a
  // terminal shows as it stands, whatever the peer put into it.
  std::string masked = xml_mask_secrets(text);
  ZUVO_LOG_DETAIL(MGMT_SSIG, "%s%.120s...", prefix, masked.c_str());
  if (!is_open()) return;
  blank_unprintable(masked);
  file_.write(std::string{prefix}.append("\n    ").append(masked).append("\n"));
}

}  // namespace zarko::ssig
