// Drawing the test server's default desktop.

#include "testbed/encoder/desktop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "testbed/encoder/canvas.h"
#include "testbed/encoder/title_bar.h"

namespace zarko::testbed {
namespace {

constexpr int title_height = 34;
constexpr int bar_height = 44;
constexpr float corner_radius = 9;
constexpr uint32_t accent = 0xF2994A;

struct fonts {
  font body{typeface::sans, 13};
  font title{typeface::bold, 13};
  font heading{typeface::bold, 22};
  font mono{typeface::mono, 13};
};

// ---- The wallpaper: ridges at sunset. Places in it run from 0 to 1.

// From 0 to 1, and always the same.
float grain(uint32_t a, uint32_t b) {
  // Unsigned products wrap, which mixes the bits; the low 16 of them, divided by 65535, give the
  // result.
  uint32_t hash = a * 0x9E3779B1 ^ b * 0x85EBCA77;
  hash = (hash ^ hash >> 15) * 0x2C1B3C6D;
  return ((hash ^ hash >> 13) & 0xFFFF) / 65535.f;
}

// From -1 to 1, with detail at every scale.
float rugged(float at, uint32_t seed) {
  // Seven layers of noise, each 2.1 times finer and 0.47 times as strong as the one before. The
  // weights sum to about 1.88 and each layer lies within half its weight, so the result stays
  // within 0.94 of 0. `at` must not be negative, since it is cast to an unsigned cell.
  float sum = 0;
  float weight = 1;
  for (int octave = 0; octave < 7; ++octave, at *= 2.1f, weight *= 0.47f) {
    const auto cell = static_cast<uint32_t>(at);
    // Octaves run to 6, so steps of 8 keep the rows of two seeds apart: seed 3 ends at row 30 and
    // seed 4 begins at 32.
    const uint32_t row = 8 * seed + octave;
    // Blending from one cell's grain to the next keeps the line unbroken where cells meet.
    sum += weight * (std::lerp(grain(cell, row), grain(cell + 1, row), at - cell) - 0.5f);
  }
  return sum;
}

uint32_t sky_at(float u, float v) {
  constexpr std::array<uint32_t, 6> bands{0x141E46, 0x35337A, 0x80498F,
                                          0xDE6F78, 0xFFB877, 0xFFD9A0};
  // The cap at 0.999 keeps `band` at 4 or below, so that band + 1 stays in the array. At v = 0.34
  // the place is 2.5, halfway between the third colour and the fourth.
  const float place = std::min(v / 0.68f, 0.999f) * (bands.size() - 1);
  const auto band = static_cast<size_t>(place);
  const uint32_t sky = mix(bands[band], bands[band + 1], place - band);

  // The factor 16 / 9 makes the sun round on a picture of that shape; on others it is an oval.
  const float from_sun = std::hypot((u - 0.8f) * 16 / 9, v - 0.36f);
  const uint32_t glowing = mix(sky, 0xFFD8A0, 0.8f / (1 + 55 * from_sun * from_sun));
  // The disc is full up to 0.052 from the centre and gone at 0.056; mix() clamps the share beyond
  // both.
  return mix(glowing, 0xFFF6E0, (0.056f - from_sun) * 250);
}

// Level and height are parts of the picture's height, counted from the top; a crest wanders around
// its level by up to about the height.
struct ridge {
  float level;
  float height;
  uint32_t crest;
  uint32_t haze;
};

// From the farthest.
constexpr std::array<ridge, 4> ridges{{{0.55f, 0.15f, 0x9A5C8C, 0xE08E88},
                                       {0.66f, 0.14f, 0x62427C, 0xA8668C},
                                       {0.77f, 0.13f, 0x372F62, 0x664880},
                                       {0.88f, 0.11f, 0x181A3C, 0x2A2850}}};

void draw_wallpaper(picture& image) {
  for (uint32_t x = 0; x < image.width; ++x) {
    const float u = (x + 0.5f) / image.width;
    std::array<float, ridges.size()> crests;
    for (uint32_t i = 0; i < ridges.size(); ++i) {
      // A crest depends on the column alone, so it is found once for all rows. The factor falls
      // from 6 to 3, giving nearer ridges broader shapes, and each ridge has its own seed.
      crests[i] = ridges[i].level + ridges[i].height * rugged(u * (6 - i), i + 3);
    }
    for (uint32_t y = 0; y < image.height; ++y) {
      const float v = (y + 0.5f) / image.height;
      uint32_t colour = sky_at(u, v);
      // The order matters: each nearer ridge covers those behind it.
      for (size_t i = 0; i < ridges.size(); ++i) {
        const float depth = v - crests[i];
        if (depth <= 0) continue;
        // The haze has a share of 0.2 at the ridge's level and takes over fully 0.2 of the
        // picture's height below it.
        const uint32_t slope =
            mix(ridges[i].crest, ridges[i].haze, 4 * (v - ridges[i].level) + 0.2f);
        // The depth in pixels serves as the opacity, so only the first pixel below the crest is
        // blended and the edge looks smooth.
        colour = mix(colour, slope, depth * image.height);
      }
      // Darkens each pixel by up to 1.5 percent, by an amount fixed by its place, so repeated
      // drawings are identical.
      image.at(x, y) = mix(colour, 0, 0.015f * grain(x, y));
    }
  }
}

// ---- Windows

struct window_style {
  uint32_t bar;
  uint32_t title;
  uint32_t body;
};

void draw_window(picture& image, const fonts& type, box area, std::string_view title,
                 window_style style) {
  drop_shadow(image, area);
  // From back to front: the body covers the middle of the shadow, and the bar covers the top of
  // the body.
  fill_box(image, area, style.body, corner_radius);
  fill_box(image, {area.x, area.y, area.width, title_height}, style.bar, corner_radius);
  // Squares off the bar's lower half, whose rounded corners would otherwise let the body show
  // through.
  fill_box(image, {area.x, area.y + title_height / 2, area.width, title_height / 2}, style.bar);
  draw_title_bar(image, type.title, {area.x, area.y, area.width, title_height}, title,
                 {.ink = style.title,
                  .title_x = 16,
                  .baseline = 22,
                  .buttons = {0x9AA0B4u, 0x9AA0B4u, accent},
                  .button_size = 12,
                  .button_radius = 6,
                  .button_pitch = 21,
                  .buttons_from_right = 70,
                  .button_top = 11});
}

void draw_notes(picture& image, const fonts& type, int x, int y) {
  constexpr uint32_t ink = 0x262A38;
  draw_window(image, type, {x, y, 520, 340}, "Welcome", {0xE6E7EE, ink, 0xFCFCFD});
  x += 28;
  // y moves down as the lines are drawn and is the baseline of the latest one. The last line ends
  // up 288 below the window's top, within its 340.
  type.heading.draw(image, x, y += 80, "This desktop is somewhere else", ink);
  y += 12;
  for (const char* line : {"The test server drew it, cut it into strips of 64 rows, and sent them",
                           "over an encrypted session. Zarko put it together again."}) {
    type.body.draw(image, x, y += 20, line, ink);
  }

  constexpr std::array<std::array<const char*, 2>, 4> steps{{
      {"Text", "and flat colour are exact from the first frame."},
      {"Pictures", "arrive coarse, as wavelet coefficients."},
      {"Bit-planes", "sharpen them, frame after frame."},
      {"Residuals", "make every last pixel exact."},
  }};
  y += 12;
  for (const auto& [subject, rest] : steps) {
    y += 27;
    fill_box(image, {x + 2, y - 9, 8, 8}, accent, 4);
    // The inner call draws the bold subject and gives where it ends; the rest follows 5 pixels on.
    type.body.draw(image, type.title.draw(image, x + 22, y, subject, ink) + 5, y, rest, ink);
  }
  type.body.draw(image, x, y + 36, "After that, only what changes is sent.", 0x6A7086);
}

void draw_terminal(picture& image, const fonts& type, int x, int y) {
  constexpr uint32_t ink = 0xD8DCEA;
  draw_window(image, type, {x, y, 520, 226}, "Terminal", {0x2B2F42, ink, 0x1B1E2B});
  constexpr std::array<std::array<const char*, 2>, 6> commands{{
      {"./run demo", "this desktop"},
      {"./run demo --picture photo.png", "any picture"},
      {"./run demo --loss 2 --delay 25", "over a bad network"},
      {"./run test", "every test"},
      {"./run bench", "how fast it is"},
      {"", ""},
  }};
  y += title_height + 8;
  for (const auto& [command, remark] : commands) {
    const int after_prompt = type.mono.draw(image, x + 18, y += 26, "zarko $ ", 0x7FD1A0);
    type.mono.draw(image, after_prompt, y, command, ink);
    // The last entry is empty: it shows a bare prompt with a block for the cursor.
    if (*command) {
      type.mono.draw(image, type.mono.draw(image, x + 340, y, "# ", 0x7C84A3), y, remark, 0x7C84A3);
    } else {
      fill_box(image, {after_prompt, y - 12, 8, 15}, ink);
    }
  }
}

void draw_task_bar(picture& image, const fonts& type) {
  constexpr uint32_t ink = 0xE4E6F0;
  const int width = static_cast<int>(image.width);
  // Signed, so that in a picture lower than the bar this goes negative and the drawing is clipped.
  const int top = static_cast<int>(image.height) - bar_height;
  const int baseline = top + 27;
  fill_box(image, {0, top, width, bar_height}, 0x12142A);
  fill_box(image, {12, top + 8, 28, 28}, accent, 7);
  type.title.draw(image, 21, baseline, "Z", 0x12142A);
  int x = 54;
  for (const char* task : {"Welcome", "Terminal"}) {
    fill_box(image, {x, top + 8, 112, 28}, 0x282C4A, 7);
    type.body.draw(image, x + 26, baseline, task, ink);
    x += 120;
  }
  // These places count from the right edge, the buttons from the left. The buttons end at 286, so
  // the two meet in pictures narrower than 462.
  fill_box(image, {width - 176, top + 18, 8, 8}, 0x7FD1A0, 4);
  type.body.draw(image, width - 160, baseline, "Connected", ink);
  type.title.draw(image, width - 60, baseline, "19:04", ink);
}

}  // namespace

picture draw_desktop(uint32_t width, uint32_t height) {
  const fonts type;
  picture image = picture::filled(width, height);
  const int left = static_cast<int>(width / 16);
  const int top = static_cast<int>(height / 12);
  draw_wallpaper(image);
  draw_notes(image, type, left, top);
  // Drawn after the notes because it overlaps their lower right corner, by 120 by 24 pixels at any
  // picture size.
  draw_terminal(image, type, left + 400, top + 316);
  draw_task_bar(image, type);
  return image;
}

}  // namespace zarko::testbed
