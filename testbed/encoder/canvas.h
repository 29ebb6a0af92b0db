// Drawing on a picture: anti-aliased shapes, and text in the DejaVu fonts.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "testbed/picture/picture.h"

namespace zarko::testbed {

struct box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// From `from` at 0 to `to` at 1.
uint32_t mix(uint32_t from, uint32_t to, float share);

// All of these leave out what lies outside the picture.
void fill_box(picture& image, box area, uint32_t colour, float corner_radius = 0);
void drop_shadow(picture& image, box area);

enum class typeface { sans, bold, mono };

// The printable ASCII characters at one size. Throws std::runtime_error if the font is missing.
class font {
 public:
  font(typeface face, int pixel_size);

  // Gives where the next text would start.
  int draw(picture& image, int x, int baseline, std::string_view text, uint32_t colour) const;

 private:
  struct glyph {
    box place;  // from the pen, on the baseline
    int advance = 0;
    std::vector<uint8_t> coverage;
  };

  std::map<char, glyph> glyphs_;
};

}  // namespace zarko::testbed
