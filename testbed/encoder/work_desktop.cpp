// Drawing the pages that the benchmarks decode: a page of text, and a desktop of windows.

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "testbed/encoder/canvas.h"
#include "testbed/encoder/desktop.h"
#include "testbed/encoder/title_bar.h"

namespace zarko::testbed {
namespace {

// The desktop of windows is laid out for this size.
constexpr int width = 1920;
constexpr int height = 1080;

// Made-up words with the letter frequencies of English, a capital now and then.
class words {
 public:
  std::string next() {
    constexpr std::string_view letters =
        "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbvkjxqz";
    std::string word(2 + random_() % 7, ' ');
    for (char& letter : word) letter = letters[random_() % letters.size()];
    if (random_() % 10 == 0) word[0] += 'A' - 'a';
    return word;
  }

  // From 0 to `count` - 1.
  uint32_t pick(uint32_t count) { return random_() % count; }

 private:
  // Has the default seed, so each new object gives the same sequence. Every word or pick moves it
  // on: an extra one anywhere changes all that follows.
  std::mt19937 random_;
};

}  // namespace

picture draw_text_page(uint32_t page_width, uint32_t page_height) {
  constexpr int line_pitch = 16;
  const font type{typeface::sans, 13};
  picture page = picture::filled(page_width, page_height, 0xFFFFFF);
  words made_up;
  for (int baseline = 14; baseline < static_cast<int>(page_height); baseline += line_pitch) {
    // The last word starts inside the page but may cross its right edge, which draw_words does not
    // allow for body text. Baselines lie at 14, 30, 46 and so on.
    for (int x = 4; x < static_cast<int>(page_width);) {
      x = type.draw(page, x, baseline, made_up.next() + (made_up.pick(8) == 0 ? ", " : " "), 0);
    }
  }
  return page;
}

namespace {

// ---- The desktop of windows

struct screen_fonts {
  font body{typeface::sans, 13};
  font bold{typeface::bold, 13};
  font heading{typeface::bold, 22};
  font mono{typeface::mono, 13};
};

// No glyph of these fonts at 13 pixels is wider than this, so a word of n letters that starts
// n of these from the edge stays inside.
constexpr int widest_glyph = 11;

// Words in one colour from `x` until `right`; gives where the next would start.
int draw_words(picture& image, const font& type, int x, int right, int baseline, words& made_up,
               int count, uint32_t colour) {
  for (int i = 0; i < count; ++i) {
    const std::string word = made_up.next() + ' ';
    // Each character, the space included, counts as 11 pixels: a five-letter word needs 66 free. A
    // word that does not fit is dropped, though it has been taken from the generator, and x stays
    // where it was, which draw_mail uses to end a line.
    if (x + widest_glyph * std::ssize(word) > right) break;
    x = type.draw(image, x, baseline, word, colour);
  }
  return x;
}

constexpr int title_height = 30;

// A framed window with its title bar and three buttons; gives the area inside.
box draw_window(picture& image, const screen_fonts& type, box area, std::string_view title,
                uint32_t frame, uint32_t bar, uint32_t ink, uint32_t body) {
  // The whole area takes the frame colour first; the fills after it leave one pixel of it round
  // the edge.
  fill_box(image, area, frame);
  const box inside{area.x + 1, area.y + 1, area.width - 2, area.height - 2};
  fill_box(image, {inside.x, inside.y, inside.width, title_height}, bar);
  fill_box(image, {inside.x, inside.y + title_height, inside.width, 1}, frame);
  draw_title_bar(image, type.bold, {inside.x, inside.y, inside.width, title_height}, title,
                 {.ink = ink,
                  .title_x = 12,
                  .baseline = 20,
                  .buttons = {0xEBCB8Bu, 0xA3BE8Cu, 0xBF616Au},
                  .button_size = 13,
                  .button_radius = 6.5f,
                  .button_pitch = 22,
                  .buttons_from_right = 72,
                  .button_top = 9});
  fill_box(image,
           {inside.x, inside.y + title_height + 1, inside.width, inside.height - title_height - 1},
           body);
  // An area of {24, 44, 900, 970} gives {25, 76, 898, 937}: one pixel of frame on each side, and
  // 31 for the title and the line below it.
  return {inside.x, inside.y + title_height + 1, inside.width, inside.height - title_height - 1};
}

// Source code in a dark editor, coloured by kind of word, with line numbers.
void draw_editor(picture& image, const screen_fonts& type, box area, words& made_up) {
  const box text = draw_window(image, type, area, "session.cpp - Editor", 0x4C566A, 0x2E3440,
                               0xD8DEE9, 0x2B303B);
  constexpr int gutter = 52;
  constexpr int pitch = 18;
  fill_box(image, {text.x, text.y, gutter, text.height}, 0x252A33);
  constexpr std::array<uint32_t, 5> kinds{0x81A1C1, 0xD8DEE9, 0xA3BE8C, 0xB48EAD, 0xEBCB8B};
  const int right = text.x + text.width - 8;
  int indent = 0;
  for (int line = 1, baseline = text.y + 18; baseline < text.y + text.height - 6;
       ++line, baseline += pitch) {
    if (line % 9 == 0) continue;  // an empty line
    type.mono.draw(image, text.x + 8, baseline, std::to_string(line), 0x616E88);
    int x = text.x + gutter + 10 + 32 * indent;
    if (line % 7 == 3) {
      // The inner call draws the slashes and returns where the words start.
      draw_words(image, type.mono, type.mono.draw(image, x, baseline, "// ", 0x6A7A92), right,
                 baseline, made_up, 9, 0x6A7A92);
    } else {
      const int tokens = 2 + static_cast<int>(made_up.pick(6));
      for (int i = 0; i < tokens; ++i) {
        // The colour is picked before the word, since arguments are evaluated ahead of the call. A
        // word that does not fit leaves x alone, and a shorter one may still follow.
        x = draw_words(image, type.mono, x, right, baseline, made_up, 1,
                       kinds[made_up.pick(kinds.size())]);
      }
      type.mono.draw(image, x, baseline, made_up.pick(3) == 0 ? "{" : ";", 0xECEFF4);
    }
    indent = static_cast<int>(made_up.pick(4));
  }
}

// Mail: a list of messages, one of them chosen, beside the open one.
void draw_mail(picture& image, const screen_fonts& type, box area, words& made_up) {
  const box inside =
      draw_window(image, type, area, "Inbox - Mail", 0xA0A6B2, 0xE5E7EB, 0x2E3440, 0xFFFFFF);
  constexpr int list_width = 300;
  constexpr int row_height = 52;
  fill_box(image, {inside.x, inside.y, list_width, inside.height}, 0xF3F4F6);
  fill_box(image, {inside.x + list_width, inside.y, 1, inside.height}, 0xD1D5DB);
  const int list_right = inside.x + list_width - 10;
  // Whole rows only: the mail window's inner height of 567 holds ten of 52, and 47 pixels stay
  // bare.
  for (int row = 0, top = inside.y; top + row_height <= inside.y + inside.height;
       ++row, top += row_height) {
    // Lies under the row's contents, so it has to come first.
    if (row == 2) fill_box(image, {inside.x, top, list_width, row_height}, 0xDBEAFE);
    // A radius of half the side makes a circle. The colour step never carries between channels:
    // three steps reach 0xBBA8C1.
    fill_box(image, {inside.x + 10, top + 10, 28, 28}, 0x5E81AC + 0x1F0D07 * (row % 4), 14);
    draw_words(image, type.bold, inside.x + 48, list_right, top + 22, made_up, 2, 0x111827);
    draw_words(image, type.body, inside.x + 48, list_right, top + 40, made_up, 4, 0x4B5563);
    fill_box(image, {inside.x, top + row_height - 1, list_width, 1}, 0xE5E7EB);
  }

  const int left = inside.x + list_width + 24;
  const int right = inside.x + inside.width - 16;
  int baseline = inside.y + 40;
  draw_words(image, type.heading, left, right, baseline, made_up, 5, 0x111827);
  baseline += 26;
  const int after_name = draw_words(image, type.bold, left, right, baseline, made_up, 2, 0x374151);
  // Placed by where the name ended, and filled before the label goes over it.
  fill_box(image, {after_name + 4, baseline - 11, 64, 16}, 0xFEE2E2, 4);
  type.body.draw(image, after_name + 12, baseline, "urgent", 0xDC2626);
  for (baseline += 34; baseline < inside.y + inside.height - 10; baseline += 18) {
    int x = left;
    while (x < right - 40) {
      const bool link = made_up.pick(12) == 0;
      const int before = x;
      x = draw_words(image, type.body, x, right, baseline, made_up, link ? 2 : 1,
                     link ? 0x2563EB : 0x1F2937);
      // x has not moved, so the word did not fit. Without this the loop would go on taking new
      // words until a short one fitted.
      if (x == before) break;
      // Four pixels short of the advance, which includes the space after the last word; a link of
      // two words gets one unbroken stroke.
      if (link) fill_box(image, {before, baseline + 2, x - before - 4, 1}, 0x2563EB);
    }
    // About one line in five is followed by a step of 32 pixels instead of 18.
    if (made_up.pick(5) == 0) baseline += 14;  // a paragraph ends
  }
}

// A terminal: prompts, commands and their output.
void draw_terminal(picture& image, const screen_fonts& type, box area, words& made_up) {
  const box inside =
      draw_window(image, type, area, "Terminal", 0x3B4252, 0x20252C, 0xC9D1D9, 0x101418);
  const int right = inside.x + inside.width - 8;
  for (int baseline = inside.y + 18; baseline < inside.y + inside.height - 4; baseline += 17) {
    int x = inside.x + 8;
    if (made_up.pick(3) == 0) {
      x = type.mono.draw(image, x, baseline, "user@desk", 0x7EE787);
      x = type.mono.draw(image, x, baseline, ":~$ ", 0x79C0FF);
      draw_words(image, type.mono, x, right, baseline, made_up, 3, 0xF0F6FC);
    } else {
      // One colour serves the whole line, and it is picked before the line's words.
      draw_words(image, type.mono, x, right, baseline, made_up, 12,
                 made_up.pick(6) == 0 ? 0xE3B341 : 0x8B949E);
    }
  }
}

}  // namespace

picture draw_work_desktop() {
  const screen_fonts type;
  // Shared by the three windows, so what one of them draws decides the words in those drawn after
  // it.
  words made_up;
  picture page = picture::filled(width, height, 0x3B4252);

  fill_box(page, {0, 0, width, 28}, 0x242933);
  type.bold.draw(page, 14, 19, "Activities", 0xE5E9F0);
  type.bold.draw(page, width / 2 - 40, 19, "Tue 10:24", 0xE5E9F0);
  type.body.draw(page, width - 120, 19, "Wired  100%", 0xD8DEE9);

  constexpr int dock_top = height - 52;
  fill_box(page, {0, dock_top, width, height - dock_top}, 0x242933);
  constexpr std::array<uint32_t, 8> icon_colours{0x5E81AC, 0xBF616A, 0xA3BE8C, 0xEBCB8B,
                                                 0xB48EAD, 0xD08770, 0x88C0D0, 0x4C566A};
  constexpr std::string_view icon_letters = "FMTECPSN";
  for (int i = 0; i < std::ssize(icon_colours); ++i) {
    // Eight slots of 52 are centred on the screen: the icons start at 752, and the last ends at
    // 1116 + 36 = 1152.
    const int x = width / 2 - 4 * 52 + 52 * i;
    fill_box(page, {x, dock_top + 8, 36, 36}, icon_colours[i], 8);
    fill_box(page, {x + 6, dock_top + 14, 24, 12}, 0xFFFFFF, 3);
    // Needs a letter for each colour: substr throws when its start is past the end of the string.
    type.heading.draw(page, x + 10, dock_top + 40, icon_letters.substr(i, 1), 0xFFFFFF);
    if (i < 3) fill_box(page, {x + 16, dock_top + 47, 4, 4}, 0xECEFF4, 2);
  }
  // Two icons on the desktop itself, with their names.
  for (int i = 0; i < 2; ++i) {
    const int y = 60 + 96 * i;
    fill_box(page, {width - 84, y, 48, 40}, i == 0 ? 0xEBCB8B : 0x88C0D0, 5);
    // Reaches from 6 pixels above the body to 4 inside it, so it is drawn after the body to show
    // whole.
    fill_box(page, {width - 84, y - 6, 20, 10}, i == 0 ? 0xD9B35F : 0x6FA8B8, 3);
    type.body.draw(page, width - 92, y + 58, i == 0 ? "Projects" : "Pictures", 0xECEFF4);
  }

  // The areas are fitted to each other: the editor ends at x 924 and the mail starts at 948, while
  // editor and terminal both end at y 1014, above the dock at 1028.
  draw_editor(page, type, {24, 44, 900, 970}, made_up);
  draw_mail(page, type, {948, 44, 860, 600}, made_up);
  draw_terminal(page, type, {948, 664, 860, 350}, made_up);
  return page;
}

}  // namespace zarko::testbed
