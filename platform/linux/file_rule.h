// The one rule by which a file that is already open is taken or refused for its owner, its kind
// and its permissions. Every check of a file's owner and permissions in this back end is made
// through it, on the opened file, so that nothing can be swapped in between the check and the
// use. Any thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"

namespace zarko::platform {

// What a file must be to be taken: the access asked; a plain file, when so asked, whoever owns
// it; and, for a file of one's own in a folder that other users may write to, one of this
// process's user: a plain file that has no other name (a second name could be a hard link that
// somebody made to another of the user's files), or a FIFO.
struct file_rule {
  enum class own { none, single_file, fifo };

  file_access access = file_access::any;
  own own_kind = own::none;
  bool plain_file = false;
};

// Why the file may not be taken by the rule; empty when it may.
std::string fault_of(const struct stat& facts, file_rule rule);

// The same for an open descriptor; a failure to learn its facts is a fault too.
std::string fault_of(int file, file_rule rule);

}  // namespace zarko::platform
