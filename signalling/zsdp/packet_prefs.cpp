// The wire form of the packet preferences, and the host's weighing of two lists.
#include "signalling/zsdp/packet_prefs.h"

#include <array>
#include <optional>
#include <vector>

#include "runtime/fatal.h"

namespace zarko::zsdp {
namespace {

constexpr size_t entry_size = 3;
constexpr size_t max_item_length = max_packet_preferences * entry_size;

struct tally_entry {
  size_t weight;
  packet_preference pair;
};

// `ranked` has a slot for each weight that the item may use.
bool place_entry(byte_view entry, int index, std::span<std::optional<packet_preference>> ranked) {
  const uint8_t weight = entry[0];
  const packet_preference pair{static_cast<zsdp_encapsulation>(entry[1]),
                               static_cast<zsdp_cipher>(entry[2])};
  if (weight == 0 || weight > ranked.size()) {
    ZUVO_LOG_DETAIL(ZSDP, "[3]Invalid Zarko packet preference[%d] weight: %d", index, weight);
  } else if (ranked[weight - 1]) {
    ZUVO_LOG_DETAIL(ZSDP, "[3]Duplicate Zarko packet preference[%d] weight: %d", index, weight);
  } else if (pair.encapsulation > zsdp_encapsulation::udp) {
    ZUVO_LOG_DETAIL(ZSDP, "[3]Unknown Zarko packet preference[%d] encapsulation: 0x%x", index,
                    entry[1]);
  } else if (pair.encryption > zsdp_cipher::salsa20_256_round12) {
    ZUVO_LOG_DETAIL(ZSDP, "[3]Unknown Zarko packet preference[%d] encryption: 0x%x", index,
                    entry[2]);
  } else {
    ranked[weight - 1] = pair;
    return true;
  }
  return false;
}

// From 0; the list's size for a pair that is not in it.
size_t position_in(preference_list list, const packet_preference& pair) {
  return static_cast<size_t>(std::ranges::find(list, pair) - list.begin());
}

std::vector<packet_preference> also_in(preference_list list, preference_list other) {
  std::vector<packet_preference> common{list.begin(), list.end()};
  std::erase_if(common, [&](const auto& pair) { return position_in(other, pair) == other.size(); });
  return common;
}

std::vector<tally_entry> create_tally_pref_list(preference_list peer, preference_list local) {
  std::vector<tally_entry> tally;
  for (size_t i = 0; i < peer.size(); ++i)
    tally.push_back({i + position_in(local, peer[i]), peer[i]});
  return tally;
}

preference_list tie_resolver(preference_list local, preference_list peer,
                             eZUVO_DEVICE_FAMILY family) {
  switch (family) {
    case ZUVO_DEVICE_FAMILY_HALVI_HOST:
    case ZUVO_DEVICE_FAMILY_ORSEN_HOST_A9XX:
    case ZUVO_DEVICE_FAMILY_ORSEN_HOST_A7XX:
    case ZUVO_DEVICE_FAMILY_ORSEN_HOST_A5XX:
      ZUVO_LOG_INFO(
          ZSDP,
          "Chose preference weight ambiguity resolver list: local packet preference list (L1)");
      return local;
    case ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST:
      ZUVO_LOG_INFO(
          ZSDP,
          "Chose preference weight ambiguity resolver list: peer packet preference list (P1)");
      return peer;
    default:
      ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE,
                     "negotiate_packet_preferences called on client device!");
      ZUVO_FATAL();
  }
}

void log_preferences(const packet_prefs_cap& prefs, const char* whose) {
  int index = 0;
  for (const auto [encapsulation, encryption] : entries_of(prefs)) {
    ZUVO_LOG_INFO(ZSDP, "Zarko packet preference[%d] weight        - %s: %d", index, whose,
                  index + 1);
    ZUVO_LOG_INFO(ZSDP, "Zarko packet preference[%d] encapsulation - %s: %d", index, whose,
                  static_cast<int>(encapsulation));
    ZUVO_LOG_INFO(ZSDP, "Zarko packet preference[%d] encryption    - %s: %d", index, whose,
                  static_cast<int>(encryption));
    ++index;
  }
}

}  // namespace

preference_list entries_of(const packet_prefs_cap& prefs) {
  ZUVO_ASSERT(prefs.num_entries <= max_packet_preferences);
  return {prefs.pref_list.data(), prefs.num_entries};
}

packet_prefs_cap packet_prefs_of(preference_list entries) {
  ZUVO_ASSERT(entries.size() <= max_packet_preferences);
  packet_prefs_cap prefs{!entries.empty(), static_cast<uint32_t>(entries.size())};
  std::ranges::copy(entries, prefs.pref_list.begin());
  return prefs;
}

void write_packet_prefs(sZUVO_BSTREAM& out, const packet_prefs_cap& prefs) {
  std::array<uint8_t, max_item_length> buffer;
  byte_writer value{buffer};
  uint8_t weight = 0;
  for (const auto [encapsulation, encryption] : entries_of(prefs)) {
    value.u8(++weight);
    value.u8(static_cast<uint8_t>(encapsulation));
    value.u8(static_cast<uint8_t>(encryption));
  }
  zuvo_tlv_set_tlvraw(out, packet_prefs_item, value.written());
}

bool parse_packet_prefs(const sZUVO_TLV& item, packet_prefs_cap& prefs) {
  const size_t length = item.value.size();
  if (!check_length(length <= max_item_length, item, max_item_length,
                    "Number of Zarko packet preference bytes: %d > %d")) {
    return true;
  }
  if (!check_length(length % entry_size == 0, item, entry_size,
                    "Number of Zarko packet preference bytes: %d is not a multiple of %d!")) {
    return false;
  }

  std::vector<std::optional<packet_preference>> ranked(length / entry_size);
  ZUVO_LOG_DETAIL(ZSDP, "[3]Number of Zarko packet preferences: %d",
                  static_cast<int>(ranked.size()));
  byte_reader in{item.value};
  for (int index = 0; in.left() > 0; ++index) {
    if (place_entry(in.bytes(entry_size), index, ranked)) {
      ZUVO_LOG_DETAIL(ZSDP, "[3]Packet preference[%d] valid", index);
    } else {
      ZUVO_LOG_DETAIL(ZSDP, "[3]Discarding Zarko packet preference[%d]", index);
    }
  }

  std::vector<packet_preference> entries;
  for (const auto& slot : ranked) {
    if (slot) entries.push_back(*slot);
  }
  prefs = packet_prefs_of(entries);
  return true;
}

packet_prefs_cap negotiate_packet_preferences(const packet_prefs_cap& local,
                                              const packet_prefs_cap& peer,
                                              eZUVO_DEVICE_FAMILY family) {
  log_preferences(local, "local");
  log_preferences(peer, "peer");

  const auto theirs = also_in(entries_of(peer), entries_of(local));
  const auto ours = also_in(entries_of(local), theirs);
  const preference_list resolver = tie_resolver(ours, theirs, family);

  std::vector<tally_entry> tally = create_tally_pref_list(theirs, ours);
  std::ranges::stable_sort(tally, {}, [&](const tally_entry& entry) {
    return std::pair{entry.weight, position_in(resolver, entry.pair)};
  });

  std::vector<packet_preference> entries;
  entries.reserve(tally.size());
  for (const tally_entry& entry : tally) entries.push_back(entry.pair);
  const packet_prefs_cap negotiated = packet_prefs_of(entries);
  log_preferences(negotiated, "negotiated");
  return negotiated;
}

}  // namespace zarko::zsdp
