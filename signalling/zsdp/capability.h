// The shape of the capability table, and the four things done with a row: write it, parse it,
// negotiate it, and hold a server's answer to our offer.
//
// A table is made for one capability record, and its rows point into that record. The tables of
// any two records have the same rows in the same order, so negotiation walks three side by side.
// The rows themselves are in capability_table.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pri/interop_ctxt.h"
#include "signalling/zsdp/items.h"

namespace zarko::zsdp {

// Which documents carry a row, and which kind a document is. Parsers accept every row always.
enum class form { base, extended };

constexpr bool is_carried(form row, form document) {
  return row == form::base || document == form::extended;
}

// One value of the record. A flag negotiates like a number: the smaller of two is their AND.
struct field {
  std::variant<bool*, uint8_t*, uint16_t*, uint32_t*> place;
  const char* name;
  size_t wire_size = word_size;

  bool is_flag() const { return std::holds_alternative<bool*>(place); }
  uint32_t get() const;
  void set(uint32_t value) const;  // keeps as many low bits as fit; of a flag, the low byte counts
};

// One code of a list. A flag is listed when it is set. A number is listed, with its value as the
// next byte, when it is not 0, and an end that lists none leaves the choice to the other.
struct option {
  uint8_t code;
  field value;
};

enum class rule {
  common,      // supported when both ends know it; every value is the smaller of the two
  any_option,  // the same, but it counts as supported only while one of its options is set
  own,         // its section negotiates it
};

// One item. Its value on the wire is its fields, big-endian, and then the codes of its options.
struct capability {
  uint32_t type;
  form carried_in;
  bool* supported;
  const char* name;
  std::vector<field> fields;
  std::vector<option> options;
  const char* length_complaint;      // a format of the length and its limit
  const char* parse_line = nullptr;  // a format of the fields
  rule negotiation = rule::common;
  uint32_t minimum = 0;  // a first field below this fails the parse
};

struct encoding {
  uint32_t id;
  const char* name;
  form carried_in;
  bool* group;  // set when any encoding of this form is
  bool* supported;
  std::vector<capability> capabilities;
};

struct media {
  uint32_t type;
  const char* name;   // within a log line
  const char* title;  // at the start of one
  const char* path;   // in the parse trace
  media_state* state;
  std::vector<encoding> encodings;
  bool newest_only = false;  // negotiation keeps only the last encoding that both ends have
};

// The table, in the order of writing.
std::vector<encoding> transport_encodings(zarko_data_capabilities& data);
std::vector<capability> transport_capabilities(zarko_data_capabilities& data);
std::vector<media> media_table(interop_ctxt& record);

// ---- On the wire

void write_capabilities(sZUVO_BSTREAM& out, std::span<const capability> rows, form document);
bool is_written(const encoding& row, form document);

// False for a known item that is malformed. An unknown one is logged and skipped. `prefix` stands
// before the name of a list in the trace.
bool parse_capability(const sZUVO_TLV& item, std::span<const capability> rows, int depth,
                      const char* prefix = "");

// Marks the encoding of this id as supported; null if there is none.
const encoding* accept_encoding(std::span<const encoding> rows, uint32_t id);

// ---- Negotiation, into a cleared record

template <typename T>
struct sides {
  const T& local;
  const T& peer;
  const T& negotiated;
};

// The same member, or the same row, of all three sides.
template <typename T, typename Member>
sides<Member> pick(const sides<T>& all, Member T::*member) {
  return {all.local.*member, all.peer.*member, all.negotiated.*member};
}

template <typename Row>
sides<Row> pick(const sides<std::vector<Row>>& all, size_t index) {
  return {all.local[index], all.peer[index], all.negotiated[index]};
}

void log_negotiation(const std::string& what, uint32_t local, uint32_t peer, uint32_t negotiated);

// `owner` begins each log line.
void negotiate_capabilities(const sides<std::vector<capability>>& rows, const std::string& owner);
void negotiate_encodings(const sides<std::vector<encoding>>& rows, const std::string& owner,
                         bool newest_only = false);

// ---- Holding an answer to the offer

// Lowers each number that both ends gave to ours.
void limit_capabilities(std::span<const capability> answered, std::span<const capability> offered);

void switch_off(std::span<const encoding> rows);

// Switches off the encodings that `document`, our offer, did not carry, and limits the others.
void limit_encodings(std::span<const encoding> answered, std::span<const encoding> offered,
                     form document);

}  // namespace zarko::zsdp
