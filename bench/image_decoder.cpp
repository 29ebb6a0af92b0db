// The image decoder, from a frame's packets to the host's frame buffer.

#include <algorithm>
#include <cmath>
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

// As the test server sends them to our client in a session of default settings: the colours
// compressed, through the prefilter's byte codes.
constexpr testbed::encoder_options session_coding = testbed::default_session_coding;

// A picture's first frame. It builds on nothing, so it can be decoded over and over.
struct coded_frame {
  // Not owned: the picture must outlive the frame, since the decoded result is compared with it.
  const picture* original;
  double decibels;  // that it must reach
  testbed::encoder_options coding;
  std::vector<testbed::coded_slice> slices;
  size_t bytes = 0;
};

// Runs the encoder only up to the slice marked as the frame's last, and keeps the packets, so that
// no encoding falls within the timed loop.
coded_frame first_frame(const picture& image, int quality, double decibels,
                        testbed::encoder_options coding = session_coding) {
  coded_frame frame{&image, decibels, coding};
  coding.first_quality = quality;
  testbed::encoder coder{image, coding};
  while (const auto slice = coder.next_slice()) {
    frame.slices.push_back(testbed::to_packets(*slice));
    // Counts the slice's coded bytes, not the packets made from them.
    frame.bytes += slice->bytes.size();
    if (slice->is_last_slice) break;
  }
  return frame;
}

// Keeps one rig for one coded frame, so that repeated decodes do not pay for its set-up. The frame
// is held by reference and must outlive this object.
class frame_decoder {
 public:
  frame_decoder(const coded_frame& frame, uint32_t threads)
      : frame_(frame), rig_({.threads = threads}) {
    rig_.enable(
        testbed::encoder_setup(frame.original->width, frame.original->height, frame.coding));
  }

  // Whether every slice was taken, and the frame shown.
  bool decode() {
    // Otherwise a repaint left from the decode before would pass for one from this decode.
    rig_.repaints.clear();
    // The decoder takes each slice as it comes, as it would from the transport.
    for (const testbed::coded_slice& slice : frame_.slices) {
      rig_.push(slice);
      rig_.start_queued();
    }
    const auto is_good = [](const auto& slice) {
      return slice.status == ZUVO_IMG_DECODER_STATUS_OK;
    };
    // The order matters: finish has returned before the repaints are looked at. As all_of is true
    // of an empty list, the second test also catches a decode that showed nothing.
    return std::ranges::all_of(rig_.finish(), is_good) && !rig_.repaints.empty();
  }

  picture& shown() { return rig_.frame; }

 private:
  const coded_frame& frame_;
  testbed::decoder_rig rig_;
};

// The coarsest first build that is good enough.
coded_frame code_photograph(const picture& image) {
  // Tries at most six qualities, going up one at a time from five below the full one. The full
  // quality is returned even if it falls short, which is what ends the loop.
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
  // Coded on first use, then shared by both thread counts and by photo_build_decibels, so the JPEG
  // is matched to the very frame that is timed here.
  static const coded_frame frame = code_photograph(photograph());
  return frame;
}

// Decodes twice untimed, wipes the frame, runs the timed loop and only then compares the pixels,
// so that the check costs no measured time. A decode that fails at any point, even before the
// clock starts, fails the benchmark.
void measure(benchmark::State& state, const coded_frame& frame, uint32_t threads) {
  frame_decoder decoder{frame, threads};
  // Both planes of the frame store are touched before the clock starts.
  bool good = decoder.decode() && decoder.decode();
  // With the warm-up's picture wiped, the one checked below must have been drawn by the timed
  // decodes.
  std::ranges::fill(decoder.shown().pixels, 0);
  // Unlike &&, the &= does not short-circuit, so every iteration decodes even after one has
  // failed.
  for (auto _ : state) good &= decoder.decode();
  if (!good) return state.SkipWithError("the decoder refused a slice");
  check_picture(state, decoder.shown(), *frame.original, frame.decibels, frame.bytes);
}

void photo(benchmark::State& state) {
  measure(state, photo_frame(), static_cast<uint32_t>(state.range(0)));
}
// Real time, because the benchmark thread's CPU time leaves out work done on other threads. The
// argument's name is part of the key that the figures use, as in "photo/threads:8".
BENCHMARK(photo)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void photo_4k(benchmark::State& state) {
  static const coded_frame frame = code_photograph(photograph_4k());
  measure(state, frame, 1);
}
BENCHMARK(photo_4k)->Unit(benchmark::kMillisecond);

void photo_4k_native(benchmark::State& state) {
  static const coded_frame frame = code_photograph(photograph_4k_native());
  measure(state, frame, 1);
}
BENCHMARK(photo_4k_native)->Unit(benchmark::kMillisecond);

void text(benchmark::State& state) {
  // No search for a quality here: the page is coded at the full one and must come back exact.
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
std::string fastest_of(const results& of, const std::vector<std::string>& names) {
  std::string fastest = names.front();
  for (const std::string& name : names) {
    // Comparisons with NaN are false, so without isnan a first name that did not run would never
    // be replaced. Times of NaN, 4 and 3 lead to the 4 and then to the 3. If none ran, the result
    // is a name whose time is NaN, and the figure is left out. The list must not be empty.
    if (std::isnan(of.cpu(fastest)) || of.cpu(name) < of.cpu(fastest)) fastest = name;
  }
  return fastest;
}

// And the one whose picture was coded in fewest bytes.
std::string smallest_of(const results& of, const std::vector<std::string>& names) {
  std::string smallest = names.front();
  for (const std::string& name : names) {
    const double bytes = of.median(name, "bytes");
    // The same treatment of NaN, by size: 900, NaN and 700 bytes give the 700. A tie keeps the
    // earlier name.
    if (std::isnan(of.median(smallest, "bytes")) || bytes < of.median(smallest, "bytes")) {
      smallest = name;
    }
  }
  return smallest;
}

// libjpeg-turbo with full-resolution chroma, as ours is, and the faster of its two transforms.
std::string jpeg_444(const results& of) {
  // These must match the names that photo_jpeg's arguments make, letter for letter; a name that
  // matches nothing yields NaN, not an error.
  return fastest_of(of, {"photo_jpeg/chroma:444/fast:0", "photo_jpeg/chroma:444/fast:1"});
}
std::string jpeg_420(const results& of) {
  return fastest_of(of, {"photo_jpeg/chroma:420/fast:0", "photo_jpeg/chroma:420/fast:1"});
}

// Their time over ours, so that more is better: 10 ms for the JPEG and 16 ms for ours give 0.625,
// which meets the goal.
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

// The fastest of the exact PNG files of a page, with its size and way of writing, and the smallest
// beside it.
std::string fastest_png(const results& of, const std::string& page) {
  // The page's names are added by a late benchmark adder, so this can be called only when a figure
  // is worked out, not while it is being registered.
  return fastest_of(of, png_benchmarks().at(page));
}
std::string smallest_png(const results& of, const std::string& page) {
  return smallest_of(of, png_benchmarks().at(page));
}

// Returns functions rather than numbers, since there are no results yet when the figures are
// registered. Each looks up the fastest or smallest file afresh when called.
std::vector<detail> png_details(const std::string& ours, const std::string& page) {
  const auto of_fastest = [=](const std::string& quantity) {
    // Captured by value, because the strings are parameters that are gone by the time the function
    // is called.
    return [=](const results& of) { return of.median(fastest_png(of, page), quantity); };
  };
  const auto of_smallest = [=](const std::string& quantity) {
    return [=](const results& of) { return of.median(smallest_png(of, page), quantity); };
  };
  return {
      {"ours_bytes", [=](const results& of) { return of.median(ours, "bytes"); }},
      {"png_bytes", of_fastest("bytes")},
      {"png_colour_type", of_fastest("colour_type")},
      {"png_filters", of_fastest("filters")},
      {"png_level", of_fastest("level")},
      {"smallest_png_bytes", of_smallest("bytes")},
      {"smallest_png_colour_type", of_smallest("colour_type")},
      {"smallest_png_filters", of_smallest("filters")},
      {"smallest_png_level", of_smallest("level")},
      {"vs_smallest_png",
       [=](const results& of) { return of.cpu(smallest_png(of, page)) / of.cpu(ours); }},
  };
}

const add_figure text_vs_png{{
    .name = "text_vs_png",
    .meaning = "speed of an exact page of black text, over libpng's of its fastest exact file",
    .goal = at_least(0.5),
    .value = [](const results& of) { return of.cpu(fastest_png(of, "text")) / of.cpu("text"); },
    .details = png_details("text", "text"),
}};

const add_figure colour_text_vs_png{{
    .name = "colour_text_vs_png",
    .meaning = "the same for a desktop of windows with text in colours",
    .goal = at_least(0.5),
    .value =
        [](const results& of) {
          return of.cpu(fastest_png(of, "colour_text")) / of.cpu("colour_text");
        },
    .details = png_details("colour_text", "colour_text"),
}};

// Wall time, as threads shorten the wait and not the work: 40 ms on one thread and 7 ms on eight
// give 5.7.
const add_figure thread_speedup{{
    .name = "thread_speedup",
    .meaning = "speed of the photograph on 8 threads, over one",
    .goal = at_least(5),
    .value =
        [](const results& of) { return of.wall("photo/threads:1") / of.wall("photo/threads:8"); },
}};

// 3840 x 2160 has four times the pixels of 1920 x 1080, hence the 4: 48 ms against 10 ms gives
// 1.2.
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

const add_figure cost_4k_native_vs_1080p{{
    .name = "cost_4k_vs_1080p.native",
    .meaning = "the same for 3840 x 2160 of the photograph's own detail, four cuts side by side",
    .goal = at_most(1.3),
    .value =
        [](const results& of) { return of.cpu("photo_4k_native") / 4 / of.cpu("photo/threads:1"); },
    .details =
        {
            {"4k_dB", [](const results& of) { return of.median("photo_4k_native", "dB"); }},
            {"4k_bytes", [](const results& of) { return of.median("photo_4k_native", "bytes"); }},
        },
}};

}  // namespace

// The PSNR that the JPEG files must reach in photo_jpeg, which is why it stands outside the
// unnamed namespace. It is measured from the decoded build, since that may land above
// photo_decibels. One untimed decode serves all callers.
double photo_build_decibels() {
  static const double decibels = [] {
    frame_decoder decoder{photo_frame(), 1};
    decoder.decode();
    return psnr(decoder.shown(), photograph());
  }();
  return decibels;
}

}  // namespace zarko::bench
