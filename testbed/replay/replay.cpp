// Slices are pushed without waiting, so all those between two pictures can be in flight together.

#include "testbed/replay/replay.h"

#include <utility>

#include "runtime/desc.h"

namespace zarko::testbed {
namespace {

using difference = std::optional<std::string>;

std::string at_line(int line, const std::string& text) {
  return "line " + std::to_string(line) + ": " + text;
}

class player {
 public:
  explicit player(const replay_options& options)
      : rig_(options.decoder), longest_packet_(options.longest_packet) {}

  difference play(const slice_stream_file& stream) {
    for (const stream_step& step : stream.steps) {
      if (const auto* slice = std::get_if<slice_step>(&step.action)) {
        if (const difference found = push(*slice, step.line)) return at_line(step.line, *found);
        continue;
      }
      if (difference found = compare_statuses()) return found;
      if (const difference found = perform(step)) return at_line(step.line, *found);
    }
    return compare_statuses();
  }

 private:
  struct expectation {
    int line;
    uint32_t status;
  };

  // A slice that the packet pool cannot hold is an error of the stream or of the cut, not of the
  // decoder.
  difference push(const slice_step& slice, int line) {
    const coded_slice packets =
        longest_packet_ ? cut_elsewhere(slice.packets, longest_packet_, line) : slice.packets;
    if (!rig_.can_hold(packets)) {
      return "the slice comes in " + std::to_string(packets.size()) + " packets, more than the " +
             std::to_string(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE)) +
             " that the packet pool holds";
    }
    expected_.push_back({line, slice.status});
    rig_.push(packets);
    return std::nullopt;
  }

  difference compare_statuses() {
    const slice_results results = rig_.finish();
    const std::vector<expectation> expected = std::exchange(expected_, {});
    for (size_t i = 0; i < expected.size(); ++i) {
      if (results[i].status == expected[i].status) continue;
      return at_line(expected[i].line, "the slice has status " + std::to_string(results[i].status) +
                                           ", not " + std::to_string(expected[i].status));
    }
    return std::nullopt;
  }

  // Any step but a slice.
  difference perform(const stream_step& step) {
    if (const auto* config = std::get_if<config_step>(&step.action)) {
      static_cast<coding_parameters&>(rig_.config) = config->parameters;
    } else if (const auto* enable = std::get_if<enable_step>(&step.action)) {
      const eZUVO_ERR status = rig_.enable(*enable);
      if (status != ZUVO_SUCCESS) return "enabling fails with " + std::to_string(status);
    } else {
      return compare_picture(std::get<picture_step>(step.action).file);
    }
    return std::nullopt;
  }

  difference compare_picture(const std::filesystem::path& file) const {
    const std::optional<picture> expected = read_png(file);
    const difference found = expected ? first_difference(rig_.frame, *expected) : "cannot be read";
    return found ? file.filename().string() + ": " + *found : found;
  }

  decoder_rig rig_;
  const size_t longest_packet_;
  std::vector<expectation> expected_;
};

}  // namespace

std::optional<std::string> replay(const slice_stream_file& stream, replay_options options) {
  if (stream.needs_one_thread) options.decoder.threads = 1;
  return player{options}.play(stream);
}

}  // namespace zarko::testbed
