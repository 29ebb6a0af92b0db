// A certificate store of the machine, and the search in it for certificates that can encipher keys.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/certificate_store.h"
#include "runtime/status.h"

namespace zarko {

class cZUVO_CERT_STORE {
 public:
  virtual ~cZUVO_CERT_STORE() = default;

  virtual eZUVO_ERR open_cert_store(const std::string& name) = 0;
  virtual void close_cert_store() = 0;
};

struct cert_search {
  enum class by { subject_substring, friendly_name };

  by kind;
  std::string text;  // a substring matches without regard to case, a friendly name exactly
};

class cZUVO_CERT_STORE_WIN final : public cZUVO_CERT_STORE {
 public:
  eZUVO_ERR open_cert_store(const std::string& name) override;
  void close_cert_store() override;

  // The next match since the store was opened, valid until it is closed; null when none is left.
  const platform::stored_certificate* get_next_cert(const cert_search& search);

  // Only while the store is open.
  const platform::certificate_store& handle() const { return *store_; }

 private:
  std::optional<platform::certificate_store> store_;
  std::optional<std::vector<platform::stored_certificate>>
      certificates_;  // read by the first search
  size_t position_ = 0;
};

}  // namespace zarko
