// The bit layout of the server's parameter block.

#include "decoder/records.h"

#include <type_traits>

namespace zarko {
namespace {

// Calls visit(field, word, first bit, bits) for every field of the block.
template <typename Parameters, typename Visit>
void for_each_field(Parameters& p, Visit visit) {
  // Packing and unpacking both walk this list, so a position changed here changes for both. Fields
  // of one word must not overlap, because packing ORs them together.
  visit(p.colour_scale_r, 0, 0, 8);
  visit(p.colour_scale_b, 0, 8, 8);
  visit(p.param_0_16, 0, 16, 8);
  visit(p.param_0_24, 0, 24, 8);

  // Bits 4 to 7 of this word, and bits 0, 1 and 16 to 31 of the next, have no field: unpacking
  // ignores them and packing leaves them zero.
  visit(p.rounding, 1, 0, 4);
  visit(p.plane_cap_y, 1, 8, 4);
  visit(p.ll_plane_cap_y, 1, 12, 4);
  visit(p.plane_cap_c, 1, 16, 4);
  visit(p.ll_plane_cap_c, 1, 20, 4);
  visit(p.ll_extra_planes_y, 1, 24, 4);
  visit(p.ll_extra_planes_c, 1, 28, 4);

  visit(p.rice_parameter, 2, 2, 2);
  visit(p.combined_mask_keep_ctx, 2, 4, 1);
  visit(p.text_object_mask_keep_ctx, 2, 5, 1);
  visit(p.background_keep_ctx, 2, 6, 1);
  visit(p.block_info_keep_ctx, 2, 7, 1);
  visit(p.param_2_8, 2, 8, 8);

  visit(p.combined_mask_init_state, 3, 0, 6);
  visit(p.combined_mask_init_mps, 3, 6, 1);
  visit(p.combined_mask_plain_bits, 3, 7, 1);
  visit(p.text_object_mask_init_state, 3, 8, 6);
  visit(p.text_object_mask_init_mps, 3, 14, 1);
  visit(p.text_object_mask_plain_bits, 3, 15, 1);
  visit(p.background_init_state, 3, 16, 6);
  visit(p.background_init_mps, 3, 22, 1);
  visit(p.background_plain_bits, 3, 23, 1);
  visit(p.block_info_init_state, 3, 24, 6);
  visit(p.block_info_init_mps, 3, 30, 1);
  visit(p.block_info_plain_bits, 3, 31, 1);
}

}  // namespace

void unpack_parameter_block(const parameter_block& block, coding_parameters& parameters) {
  for_each_field(parameters, [&](auto& field, int word, int first, int bits) {
    using type = std::remove_reference_t<decltype(field)>;
    // The shift binds before the mask. If word 3 is 0x95, the first three fields become 21, false
    // and true.
    field = static_cast<type>(block.words[word] >> first & ((1u << bits) - 1));
  });
  parameters.band_shift_table = block.band_shift_table;
}

parameter_block pack_parameter_block(const coding_parameters& parameters) {
  parameter_block block{.band_shift_table = parameters.band_shift_table};
  // Taking the field as uint32_t turns a bool into 0 or 1.
  for_each_field(parameters, [&](uint32_t field, int word, int first, int bits) {
    // Relies on the words starting at zero. The mask keeps a value that is too large out of its
    // neighbours: a rounding of 0x13 is packed as 3.
    block.words[word] |= (field & ((1u << bits) - 1)) << first;
  });
  return block;
}

}  // namespace zarko
