// zarko-replay: plays .stream files through the decoder, and says where the first status or pixel
// of each differs.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "testbed/replay/replay.h"

using namespace zarko;
using namespace zarko::testbed;

namespace {

int usage() {
  std::fputs(
      "usage: zarko-replay [--threads N] [--plain] [--cut BYTES] FILE.stream...\n"
      "  --threads N   decoder threads, 1 to 8; by default one for each processor\n"
      "  --plain       do without the SSE2 code\n"
      "  --cut BYTES   cut the packets elsewhere, to at most this length (8 to 1600)\n",
      stderr);
  return 2;
}

std::optional<std::string> play(const char* file, const replay_options& options) {
  try {
    return replay(read_stream(file), options);
  } catch (const stream_syntax_error& error) {
    return error.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  replay_options options{.decoder = {.threads = default_decoder_threads()}};
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The next argument, which must be a number from `least` to `most`.
    const auto take_number = [&](auto& value, uint32_t least, uint32_t most) {
      if (i + 1 == argc) return false;
      const std::string_view digits = argv[++i];
      uint32_t number = 0;
      const auto [end, error] = std::from_chars(digits.begin(), digits.end(), number);
      value = number;
      return error == std::errc{} && end == digits.end() && number >= least && number <= most;
    };
    if (argument == "--threads") {
      if (!take_number(options.decoder.threads, 1, ZUVO_IMG_DECODER_MAX_THREADS)) return usage();
    } else if (argument == "--cut") {
      if (!take_number(options.longest_packet, 8, desc_large_size)) return usage();
    } else if (argument == "--plain") {
      options.decoder.sse2 = false;
    } else if (argument.starts_with('-')) {
      return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return usage();

  bool all_match = true;
  for (const char* file : files) {
    const std::optional<std::string> difference = play(file, options);
    std::printf("%s: %s\n", file, difference ? difference->c_str() : "ok");
    all_match &= !difference;
  }
  return all_match ? EXIT_SUCCESS : EXIT_FAILURE;
}
