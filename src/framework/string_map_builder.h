// Builds a known map of strings in its packed form from entries met one by
// one, as a large platform answer is read, without a map of strings first.
//
// Entries given in strictly ascending name order (what the platform sends)
// are written straight into the bytes the value keeps, so the map costs its
// encoding and nothing more. Anything else (names out of order, a name given
// twice, a removal) is put right once, in Build: of a name given more than
// once the last word counts, and a removal drops what came before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/value.h"

namespace framework {

class StringMapBuilder {
 public:
  StringMapBuilder();

  // Room for about `bytes` of names and texts; a hint, the builder grows past it.
  void Reserve(size_t bytes);
  void Add(std::string_view name, std::string_view text);
  void Remove(std::string_view name);
  // Forgets every entry given so far.
  void Clear();

  // The map of strings of what was given; the builder is empty afterwards.
  Value Build();

 private:
  void Append(std::string_view name, const std::string_view* text);
  Value BuildSorted();

  // Room for the longest map header, then the entries, each a name and a
  // text (or nil for a removal), in the first size_ bytes.
  std::string bytes_;
  size_t size_ = 0;
  size_t count_ = 0;
  size_t last_name_offset_ = 0;
  size_t last_name_size_ = 0;
  bool in_order_ = true;  // ascending names, no removal
};

// The known entries of the map of strings `all` whose keys have a known entry
// in the map of strings `names`, as a map of strings: `all` itself (not a
// copy) when that is every one of its entries. The two are walked once, side
// by side, in key order.
Value StringMapEntriesNamedIn(const Value& all, const Value& names);

}  // namespace framework
