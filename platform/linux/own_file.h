// Opening a file of this user's own by a name in a folder that other users may write to, such as
// the temporary folder: whatever is found there was possibly planted. A link is not followed, a
// file that another user owns or that has a second name is refused, and a file made here is for
// the owner only. Any thread.
#pragma once

#include <string>

#include "platform/linux/unique_fd.h"

namespace zarko::platform {

// `flags` say how to open it (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT, ...). Not open when the
// file is refused or cannot be opened; `refusal` then says why, as for every opening in files.h.
unique_fd open_own_file(const std::string& path, int flags, std::string* refusal = nullptr);

}  // namespace zarko::platform
