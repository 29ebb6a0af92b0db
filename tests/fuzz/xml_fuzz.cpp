// An XML stanza as signalling takes it from the secure channel: found in its HTTP message, read
// as each of the stanzas that either role expects, and the signed ones checked against the
// session tag with which the seeds were signed.

#include "crypto/interface/crypto_interface.h"
#include "runtime/bytes.h"
#include "signalling/xml/stanza.h"
#include "tests/fuzz/support.h"

using namespace zarko;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  zuvo_crypto_interface_init(false);
  zuvo_xml_init({SHA256_Init_fn, SHA256_Update_fn, SHA256_Final_fn, [](int, const char*) {}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = xml_classify_stanza(text_of({data, size})).body;
  if (!body) return 0;
  xml_mask_secrets(*body);
  xml_stanza seen;
  bool read = false;
  if (hello_info hello; zuvo_xml_parse_hello(*body, seen, hello) == xml_status::ok) {
    read = true;
    zuvo_xml_validate_hello(hello, fuzz::xml_session_tag);
  }
  if (version_info version; zuvo_xml_parse_version(*body, seen, version) == xml_status::ok) {
    read = true;
    zuvo_xml_validate_version(version, fuzz::xml_session_tag);
  }
  if (fail_info fail; zuvo_xml_parse_fail(*body, seen, fail) == xml_status::ok) read = true;
  if (read) fuzz::accepted();
  return 0;
}
