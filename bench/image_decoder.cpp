// The image decoder, from a frame's packets to the host's frame buffer.

#include <algorithm>
#include <vector>

#include "bench/figures.h"
#include "bench/pictures.h"
#include "decoder/format/block_state.h"
#include "testbed/encoder/encoder.h"
#include "testbed/replay/decoder_rig.h"

namespace zarko::bench {
namespace {

using testbed::picture;

// A picture's first frame. It builds on nothing, so it can be decoded over and over.
struct coded_frame {
  const picture* original;
  double decibels;  // that it must reach
  std::vector<testbed::coded_slice> slices;
  size_t bytes = 0;
};

coded_frame first_frame(const picture& image, int quality, double decibels) {
  coded_frame frame{&image, decibels};
  testbed::encoder coder{image, {.first_quality = quality}};
  while (const auto slice = coder.next_slice()) {
    frame.slices.push_back(testbed::to_packets(*slice));
    frame.bytes += slice->bytes.size();
    if (slice->is_last_slice) break;
  }
  return frame;
}

class frame_decoder {
 public:
  frame_decoder(const coded_frame& frame, uint32_t threads)
      : frame_(frame), rig_({.threads = threads}) {
    rig_.enable(testbed::encoder_setup(frame.original->width, frame.original->height));
  }

  // Whether every slice was taken, and the frame shown.
  bool decode() {
    rig_.repaints.clear();
    // The decoder takes each slice as it comes, as it would from the transport.
    for (const testbed::coded_slice& slice : frame_.slices) {
      rig_.push(slice);
      rig_.start_queued();
    }
    const auto is_good = [](const auto& slice) {
      return slice.status == ZUVO_IMG_DECODER_STATUS_OK;
    };
    return std::ranges::all_of(rig_.finish(), is_good) && !rig_.repaints.empty();
  }

  picture& shown() { return rig_.frame; }

 private:
  const coded_frame& frame_;
  testbed::decoder_rig rig_;
};

// The coarsest first build that is good enough.
coded_frame code_photograph(const picture& image) {
  for (int quality = full_wavelet_quality - 5;; ++quality) {
    coded_frame frame = first_frame(image, quality, photo_decibels);
    frame_decoder decoder{frame, 1};
    decoder.decode();
    if (quality == full_wavelet_quality || psnr(decoder.shown(), image) >= photo_decibels) {
      return frame;
    }
  }
}

void measure(benchmark::State& state, const coded_frame& frame, uint32_t threads) {
  frame_decoder decoder{frame, threads};
  // Both planes of the frame store are touched before the clock starts.
  bool good = decoder.decode() && decoder.decode();
  std::ranges::fill(decoder.shown().pixels, 0);
  for (auto _ : state) good &= decoder.decode();
  if (!good) return state.SkipWithError("the decoder refused a slice");
  check_picture(state, decoder.shown(), *frame.original, frame.decibels, frame.bytes);
}

void photo(benchmark::State& state) {
  static const coded_frame frame = code_photograph(photograph());
  measure(state, frame, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(photo)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void photo_4k(benchmark::State& state) {
  static const coded_frame frame = code_photograph(photograph_4k());
  measure(state, frame, 1);
}
BENCHMARK(photo_4k)->Unit(benchmark::kMillisecond);

void text(benchmark::State& state) {
  static const coded_frame frame = first_frame(text_page(), full_wavelet_quality, exact);
  measure(state, frame, 1);
}
BENCHMARK(text)->Unit(benchmark::kMillisecond);

const add_figure photo_vs_jpeg{{
    .name = "photo_vs_jpeg",
    .meaning = "speed of a first build of 38 dB or more, over libjpeg-turbo's",
    .goal = at_least(0.4),
    .value = [](const results& of) { return of.cpu("photo_jpeg") / of.cpu("photo/threads:1"); },
}};

const add_figure text_vs_png{{
    .name = "text_vs_png",
    .meaning = "speed of an exact page of text, over libpng's",
    .goal = at_least(0.5),
    .value = [](const results& of) { return of.cpu("text_png") / of.cpu("text"); },
}};

const add_figure thread_speedup{{
    .name = "thread_speedup",
    .meaning = "speed of the photograph on 8 threads, over one",
    .goal = at_least(4),
    .value =
        [](const results& of) { return of.wall("photo/threads:1") / of.wall("photo/threads:8"); },
}};

const add_figure cost_4k_vs_1080p{{
    .name = "cost_4k_vs_1080p",
    .meaning = "time for a pixel at 3840 x 2160, over that at 1920 x 1080",
    .goal = at_most(1.3),
    .value = [](const results& of) { return of.cpu("photo_4k") / 4 / of.cpu("photo/threads:1"); },
}};

}  // namespace
}  // namespace zarko::bench
