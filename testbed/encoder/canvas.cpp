// Shapes by their distance fields, and glyphs from FreeType.

#include "testbed/encoder/canvas.h"

#include <freetype/freetype.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace zarko::testbed {
namespace {

// Lays a colour over each pixel of the area, as thickly as opacity(x, y) says.
template <typename Opacity>
void paint(picture& image, box area, uint32_t colour, Opacity opacity) {
  // Right and bottom are exclusive. A box at x = -5 with width 20 paints columns 0 to 14, and
  // opacity() is not asked about pixels outside the picture.
  const int right = std::min<int>(area.x + area.width, image.width);
  const int bottom = std::min<int>(area.y + area.height, image.height);
  for (int y = std::max(area.y, 0); y < bottom; ++y) {
    for (int x = std::max(area.x, 0); x < right; ++x) {
      image.at(x, y) = mix(image.at(x, y), colour, opacity(x, y));
    }
  }
}

// From the pixel's centre to the outline of a rounded box; negative inside.
float distance_to(box area, float radius, int x, int y) {
  // Along one axis, how far the pixel's centre lies past the point where the corner's curve
  // begins. For a box from 0 to 10 with radius 3, pixel 9 gives 4.5 - 5 + 3 = 2.5.
  const auto beyond = [radius](int at, int first, int length) {
    return std::abs(at + 0.5f - first - length / 2.0f) - length / 2.0f + radius;
  };
  const float dx = beyond(x, area.x, area.width);
  const float dy = beyond(y, area.y, area.height);
  // Only where both are positive does the curve of a corner count; elsewhere the nearest straight
  // edge decides. Pixel 9 above, midway down a tall box, gives 2.5 - 3 = -0.5, half a pixel
  // inside.
  return (dx > 0 && dy > 0 ? std::hypot(dx, dy) : std::max(dx, dy)) - radius;
}

std::string font_file(typeface face) {
  const char* const variant = face == typeface::bold   ? "-Bold"
                              : face == typeface::mono ? "Mono"
                                                       : "";
  return std::string{ZARKO_FONT_FOLDER} + "/DejaVuSans" + variant + ".ttf";
}

}  // namespace

uint32_t mix(uint32_t from, uint32_t to, float share) {
  // Callers rely on this clamping: opacities computed from distances run well below 0 and above 1.
  if (share <= 0) return from;
  if (share >= 1) return to;
  uint32_t mixed = 0;
  for (const int shift : {0, 8, 16}) {
    // Each 8-bit channel is mixed alone, so none carries into its neighbour; 0 and 255 at 0.5 give
    // 127.5, rounded to 128.
    const float level = (from >> shift & 0xFF) * (1 - share) + (to >> shift & 0xFF) * share;
    mixed |= static_cast<uint32_t>(std::lround(level)) << shift;
  }
  return mixed;
}

void fill_box(picture& image, box area, uint32_t colour, float corner_radius) {
  // Full half a pixel inside the outline and nothing half a pixel outside, so the straight edges
  // of a box stay sharp and only its corners are blended.
  paint(image, area, colour,
        [&](int x, int y) { return 0.5f - distance_to(area, corner_radius, x, y); });
}

void drop_shadow(picture& image, box area) {
  constexpr int reach = 28;
  area.y += reach / 4;
  const box outer{area.x - reach, area.y - reach, area.width + 2 * reach, area.height + 2 * reach};
  paint(image, outer, 0, [&](int x, int y) {
    // On the outline this is 0.8, an opacity of 0.45 * 0.512 = 0.23. It reaches 0 at 0.8 * 28 =
    // 22.4 pixels out, inside the 28 that `outer` allows.
    const float nearness =
        std::clamp(0.8f - distance_to(area, reach / 2.f, x, y) / reach, 0.f, 1.f);
    return 0.45f * nearness * nearness * nearness;
  });
}

font::font(typeface face, int pixel_size) {
  FT_Library library = nullptr;
  FT_Face file = nullptr;
  const bool started = FT_Init_FreeType(&library) == 0;
  // Frees the library on each way out, the throw included, and the face with it. The glyphs are
  // therefore copied out below.
  const std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> owner{library,
                                                                           FT_Done_FreeType};
  if (!started || FT_New_Face(library, font_file(face).c_str(), 0, &file) != 0 ||
      FT_Set_Pixel_Sizes(file, 0, pixel_size) != 0) {
    throw std::runtime_error{"cannot load the font " + font_file(face)};
  }
  for (char character = ' '; character <= '~'; ++character) {
    if (FT_Load_Char(file, character, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlotRec& slot = *file->glyph;
    glyph& made = glyphs_[character];
    // FreeType counts bitmap_top upwards from the baseline, while y grows downwards here.
    made.place = {slot.bitmap_left, -slot.bitmap_top, static_cast<int>(slot.bitmap.width),
                  static_cast<int>(slot.bitmap.rows)};
    // The advance is in 64ths of a pixel: 576 becomes 9.
    made.advance = static_cast<int>(slot.advance.x >> 6);
    for (int y = 0; y < made.place.height; ++y) {
      // Rows in FreeType's buffer lie `pitch` bytes apart, which may exceed the width; the copy is
      // packed, as draw() indexes it.
      const uint8_t* const row = slot.bitmap.buffer + y * slot.bitmap.pitch;
      made.coverage.insert(made.coverage.end(), row, row + made.place.width);
    }
  }
}

int font::draw(picture& image, int x, int baseline, std::string_view text, uint32_t colour) const {
  for (const char character : text) {
    // Throws std::out_of_range for a character without a glyph, such as a line break or a byte
    // beyond ASCII.
    const glyph& shape = glyphs_.at(character);
    const box place{x + shape.place.x, baseline + shape.place.y, shape.place.width,
                    shape.place.height};
    paint(image, place, colour, [&](int column, int row) {
      return shape.coverage[(row - place.y) * place.width + column - place.x] / 255.f;
    });
    x += shape.advance;
  }
  return x;
}

}  // namespace zarko::testbed
