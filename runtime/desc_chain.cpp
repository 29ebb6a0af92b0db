// Linking, walking and copying descriptor chains. The caller owns the chain, so nothing locks.

#include <array>
#include <utility>

#include "runtime/desc.h"
#include "runtime/event_log.h"
#include "runtime/memory.h"

namespace zarko {
namespace {

struct walk_end {
  uint8_t* address;  // null at the end of the chain
  size_t missing;
};

// Hands each stretch of the count bytes that follow the address to visit.
template <typename Visit>
walk_end walk(sZUVO_DESC* desc, const uint8_t* address, size_t count, Visit visit) {
  uint8_t* position = desc->buffer_start + (address - desc->buffer_start);
  while (count > 0) {
    const size_t here =
        position < desc->data_end ? static_cast<size_t>(desc->data_end - position) : 0;
    if (here > count) {
      visit(byte_span{position, count});
      return {position + count, 0};
    }
    visit(byte_span{position, here});
    count -= here;
    if (desc->is_last()) return {nullptr, count};
    desc = desc->next;
    position = desc->data_start;
  }
  return {position, 0};
}

template <typename Visit>
uint8_t* write_chain(sZUVO_DESC* desc, uint8_t* to, size_t count, Visit visit) {
  const auto [end, missing] = walk(desc, to, count, visit);
  if (missing > 0) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NO_BUFFER, "No more space for copy (miss %u bytes)!",
                   static_cast<unsigned>(missing));
  }
  return end;
}

}  // namespace

sZUVO_DESC& desc_last(sZUVO_DESC& chain) {
  sZUVO_DESC* desc = &chain;
  while (!desc->is_last()) desc = desc->next;
  return *desc;
}

void desc_append(sZUVO_DESC& chain, desc_ptr tail) {
  if (!tail) return;
  sZUVO_DESC& last = desc_last(chain);
  last.flags &= ~sZUVO_DESC::last;
  last.next = tail.release();
}

desc_ptr desc_split_after(sZUVO_DESC& desc) {
  if (desc.is_last()) return nullptr;
  desc.flags |= sZUVO_DESC::last;
  return desc_ptr{std::exchange(desc.next, nullptr)};
}

size_t zuvo_desc_get_chain_length(const sZUVO_DESC& chain) {
  size_t length = chain.size();
  for (const sZUVO_DESC* desc = &chain; !desc->is_last(); desc = desc->next)
    length += desc->next->size();
  return length;
}

uint8_t* zuvo_desc_copy_buffer(byte_span to, const uint8_t* from) {
  sZUVO_DESC* desc = zuvo_desc_get_desc_by_addr(from);
  if (!desc) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NULL_POINTER,
                   "Invalid pointer in memcpy: src = 0x%08x, dest = 0x%08x, desc = 0x%08x!",
                   low_word(from), low_word(to.data()), 0);
    return nullptr;
  }
  auto out = to.begin();
  const auto [end, missing] = walk(desc, from, to.size(), [&](byte_span piece) {
    out = std::copy(piece.begin(), piece.end(), out);
  });
  if (missing > 0) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NO_BUFFER, "No more data to copy (miss %u bytes)!",
                   static_cast<unsigned>(missing));
  }
  return end;
}

uint8_t* zuvo_desc_copy_to_buffer(uint8_t* to, byte_view from) {
  sZUVO_DESC* desc = zuvo_desc_get_desc_by_addr(to);
  if (!desc) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NULL_POINTER,
                   "Invalid pointer in copy_to_buffer: src = 0x%08x, dest = 0x%08x, desc = 0x%08x!",
                   low_word(from.data()), low_word(to), 0);
    return nullptr;
  }
  byte_reader in{from};
  return write_chain(desc, to, from.size(), [&](byte_span piece) { in.copy_to(piece); });
}

uint8_t* zuvo_desc_memset_to_buffer(uint8_t* to, uint8_t value, size_t count) {
  sZUVO_DESC* desc = zuvo_desc_get_desc_by_addr(to);
  if (!desc) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NULL_POINTER,
                   "Invalid pointer in memset_to_buffer: dest = 0x%08x, desc = 0x%08x!",
                   low_word(to), 0);
    return nullptr;
  }
  return write_chain(desc, to, count, [&](byte_span piece) { std::ranges::fill(piece, value); });
}

uint8_t* zuvo_desc_get_offset_addr(const uint8_t* address, size_t offset) {
  sZUVO_DESC* desc = zuvo_desc_get_desc_by_addr(address);
  if (!desc) return nullptr;
  const auto [end, missing] = walk(desc, address, offset, [](byte_span) {});
  if (missing > 0) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_INVALID_PARAM,
                   "End of the buffer descriptor (miss %u bytes offset)!",
                   static_cast<unsigned>(missing));
  }
  return end;
}

void zuvo_desc_dump_chain(const sZUVO_DESC& chain) {
  int number = 0;
  for (const sZUVO_DESC* desc = &chain; desc;
       desc = desc->is_last() ? nullptr : desc->next, ++number) {
    ZUVO_LOG_INFO(DESC, "Buffer descriptor #%d (0x%p) dump:", number,
                  static_cast<const void*>(desc));
    const std::array<uint32_t, 8> words{desc->flags,
                                        desc->user_word,
                                        uint32_t{desc->marker} << 16 | desc->chain_length,
                                        desc->flags2,
                                        low_word(desc->next),
                                        low_word(desc->data_end),
                                        low_word(desc->data_start),
                                        low_word(desc->buffer_start)};
    for (const uint32_t word : words) ZUVO_LOG_INFO(DESC, "0x%08x", word);

    ZUVO_LOG_INFO(DESC, "Buffer data #%d dump:", number);
    for (byte_view rest = desc->data(); !rest.empty();) {
      std::array<uint8_t, 4> word{};
      const byte_view piece = rest.first(std::min(rest.size(), word.size()));
      std::ranges::copy(piece, word.begin());
      ZUVO_LOG_INFO(DESC, "[0x%p]: 0x%08x", static_cast<const void*>(piece.data()),
                    load_le<uint32_t>(word.data()));
      rest = rest.subspan(piece.size());
    }
  }
}

}  // namespace zarko
