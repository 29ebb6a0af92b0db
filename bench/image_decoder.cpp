// The image decoder, from a frame's packets to the host's frame buffer.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/pictures.h"
#include "decoder/format/block_state.h"
#include "testbed/encoder/encoder.h"
#include "testbed/replay/decoder_rig.h"

namespace zarko::bench {
namespace {

using testbed::picture;

// As a server may send them to a client that offers the new colour coding in raster order, which
// ours does.
constexpr bool lossless_colours = true;

// A picture's first frame. It builds on nothing, so it can be decoded over and over.
struct coded_frame {
  const picture* original;
  double decibels;  // that it must reach
  std::vector<testbed::coded_slice> slices;
  size_t bytes = 0;
};

coded_frame first_frame(const picture& image, int quality, double decibels) {
  coded_frame frame{&image, decibels};
  testbed::encoder coder{image, {.first_quality = quality, .lossless_colours = lossless_colours}};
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
    rig_.enable(
        testbed::encoder_setup(frame.original->width, frame.original->height, lossless_colours));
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

const coded_frame& photo_frame() {
  static const coded_frame frame = code_photograph(photograph());
  return frame;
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
  measure(state, photo_frame(), static_cast<uint32_t>(state.range(0)));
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

void colour_text(benchmark::State& state) {
  static const coded_frame frame = first_frame(screen_page(), full_wavelet_quality, exact);
  measure(state, frame, 1);
}
BENCHMARK(colour_text)->Unit(benchmark::kMillisecond);

// Of the benchmarks that ran, the one that took least time.
std::string fastest_of(const results& of, std::initializer_list<std::string> names) {
  std::string fastest = *names.begin();
  for (const std::string& name : names) {
    if (std::isnan(of.cpu(fastest)) || of.cpu(name) < of.cpu(fastest)) fastest = name;
  }
  return fastest;
}

// libjpeg-turbo with full-resolution chroma, as ours is, and the faster of its two transforms.
std::string jpeg_444(const results& of) {
  return fastest_of(of, {"photo_jpeg/chroma:444/fast:0", "photo_jpeg/chroma:444/fast:1"});
}
std::string jpeg_420(const results& of) {
  return fastest_of(of, {"photo_jpeg/chroma:420/fast:0", "photo_jpeg/chroma:420/fast:1"});
}

const add_figure photo_vs_jpeg{{
    .name = "photo_vs_jpeg",
    .meaning = "speed of a first build of 38 dB or more, over libjpeg-turbo's at the same PSNR",
    .goal = at_least(0.5),
    .value = [](const results& of) { return of.cpu(jpeg_444(of)) / of.cpu("photo/threads:1"); },
    .details =
        {
            {"ours_dB", [](const results& of) { return of.median("photo/threads:1", "dB"); }},
            {"ours_bytes", [](const results& of) { return of.median("photo/threads:1", "bytes"); }},
            {"jpeg_quality", [](const results& of) { return of.median(jpeg_444(of), "quality"); }},
            {"jpeg_dB", [](const results& of) { return of.median(jpeg_444(of), "dB"); }},
            {"jpeg_bytes", [](const results& of) { return of.median(jpeg_444(of), "bytes"); }},
            {"jpeg_fast_transform",
             [](const results& of) { return jpeg_444(of).ends_with("fast:1") ? 1.0 : 0.0; }},
            // The same against chroma halved each way, which our format does not do.
            {"vs_jpeg_420",
             [](const results& of) { return of.cpu(jpeg_420(of)) / of.cpu("photo/threads:1"); }},
            {"jpeg_420_quality",
             [](const results& of) { return of.median(jpeg_420(of), "quality"); }},
            {"jpeg_420_dB", [](const results& of) { return of.median(jpeg_420(of), "dB"); }},
        },
}};

std::vector<detail> png_details(const std::string& ours, const std::string& theirs) {
  return {
      {"ours_bytes", [=](const results& of) { return of.median(ours, "bytes"); }},
      {"png_bytes", [=](const results& of) { return of.median(theirs, "bytes"); }},
      {"png_colour_type", [=](const results& of) { return of.median(theirs, "form"); }},
  };
}

const add_figure text_vs_png{{
    .name = "text_vs_png",
    .meaning = "speed of an exact page of black text, over libpng's of its smallest file",
    .goal = at_least(0.5),
    .value = [](const results& of) { return of.cpu("text_png") / of.cpu("text"); },
    .details = png_details("text", "text_png"),
}};

const add_figure colour_text_vs_png{{
    .name = "colour_text_vs_png",
    .meaning = "the same for a desktop of windows with text in colours",
    .goal = at_least(0.5),
    .value = [](const results& of) { return of.cpu("colour_text_png") / of.cpu("colour_text"); },
    .details = png_details("colour_text", "colour_text_png"),
}};

const add_figure thread_speedup{{
    .name = "thread_speedup",
    .meaning = "speed of the photograph on 8 threads, over one",
    .goal = at_least(5),
    .value =
        [](const results& of) { return of.wall("photo/threads:1") / of.wall("photo/threads:8"); },
}};

const add_figure cost_4k_vs_1080p{{
    .name = "cost_4k_vs_1080p",
    .meaning = "time for a pixel of the photograph scaled to 3840 x 2160, over that at 1920 x 1080",
    .goal = at_most(1.3),
    .value = [](const results& of) { return of.cpu("photo_4k") / 4 / of.cpu("photo/threads:1"); },
    .details =
        {
            {"4k_dB", [](const results& of) { return of.median("photo_4k", "dB"); }},
            {"4k_bytes", [](const results& of) { return of.median("photo_4k", "bytes"); }},
        },
}};

}  // namespace

double photo_build_decibels() {
  static const double decibels = [] {
    frame_decoder decoder{photo_frame(), 1};
    decoder.decode();
    return psnr(decoder.shown(), photograph());
  }();
  return decibels;
}

}  // namespace zarko::bench
