// A map from strings to values kept as one sorted vector: keys unique, in
// ascending byte order. An app's config vars run into the hundreds of
// thousands, and a tree of that many nodes costs an allocation and a cache
// miss per entry at every step (build, walk, merge, free); one vector costs
// one allocation and walks in memory order.
//
// It reads like a std::map (iteration, find, count, size) and converts to
// one for callers that edit by key. Building is by appending in key order
// (`Append`), or from entries in any order (`FromEntries`). Inserting a key
// in the middle moves the tail: fine for a few keys, not for bulk work, which
// goes through the linear merges below.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

template <typename V>
class SortedMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using Items = std::vector<value_type>;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;

  SortedMap() = default;
  SortedMap(std::initializer_list<value_type> entries)
      : SortedMap(FromEntries(Items(entries.begin(), entries.end()))) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a std::map is already sorted and unique.
  SortedMap(const std::map<std::string, V>& map) : items_(map.begin(), map.end()) {}

  // From entries in any order; of entries with one key the last wins. Input
  // already in order (as the platform sends it) is checked in one pass and
  // not sorted.
  static SortedMap FromEntries(Items entries) {
    SortedMap out;
    // Strictly ascending keys need neither sorting nor deduplication.
    const auto not_before = [](const value_type& a, const value_type& b) {
      return !(a.first < b.first);
    };
    if (std::adjacent_find(entries.begin(), entries.end(), not_before) == entries.end()) {
      out.items_ = std::move(entries);
      return out;
    }
    const auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    std::stable_sort(entries.begin(), entries.end(), by_key);
    // Of a run of equal keys keep the last, which the stable sort left last.
    auto kept = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      auto next = std::next(it);
      if (next != entries.end() && next->first == it->first) continue;
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    entries.erase(kept, entries.end());
    out.items_ = std::move(entries);
    return out;
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  const_iterator find(std::string_view key) const {
    auto it = LowerBound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  iterator find(std::string_view key) {
    auto it = LowerBound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The value of `key`; std::out_of_range when absent, as std::map's.
  const V& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("SortedMap::at");
    return it->second;
  }

  // Sets `key` to `value`, adding it where it sorts.
  void insert_or_assign(std::string key, V value) {
    if (items_.empty() || items_.back().first < key) {
      items_.emplace_back(std::move(key), std::move(value));
      return;
    }
    auto it = LowerBound(key);
    if (it != items_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      items_.emplace(it, std::move(key), std::move(value));
    }
  }
  // Adds `key` only when absent; true when added.
  bool emplace(std::string key, V value) {
    auto it = LowerBound(key);
    if (it != items_.end() && it->first == key) return false;
    items_.emplace(it, std::move(key), std::move(value));
    return true;
  }
  // Appends an entry whose key sorts after every key held, the cheap way to
  // build from sorted input; any other key goes where it sorts.
  void Append(std::string key, V value) { insert_or_assign(std::move(key), std::move(value)); }
  iterator erase(const_iterator it) { return items_.erase(it); }
  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }

  Items& items() { return items_; }
  const Items& items() const { return items_; }

  // NOLINTNEXTLINE(google-explicit-constructor): implicit by design, as EntryList's.
  operator std::map<std::string, V>() const { return {items_.begin(), items_.end()}; }

  friend bool operator==(const SortedMap& a, const SortedMap& b) { return a.items_ == b.items_; }
  friend bool operator!=(const SortedMap& a, const SortedMap& b) { return !(a == b); }

 private:
  const_iterator LowerBound(std::string_view key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  iterator LowerBound(std::string_view key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }

  Items items_;
};

// The pairs of `first` and of `second`, two vectors of (key, value) pairs in
// strictly ascending key order, in one vector, in one walk over both; on a
// shared key the pair of `second` wins. An empty side costs nothing.
template <typename Items>
Items MergeSortedItems(Items first, Items second) {
  if (second.empty()) return first;
  if (first.empty()) return second;
  Items merged;
  merged.reserve(first.size() + second.size());
  auto a = first.begin(), a_end = first.end();
  auto b = second.begin(), b_end = second.end();
  while (a != a_end || b != b_end) {
    if (b == b_end || (a != a_end && a->first < b->first)) {
      merged.push_back(std::move(*a++));
    } else {
      if (a != a_end && a->first == b->first) ++a;
      merged.push_back(std::move(*b++));
    }
  }
  return merged;
}

// The entries of `first` and of `second` in one map; on a shared key the
// entry of `second` wins.
template <typename V>
SortedMap<V> MergeSorted(SortedMap<V> first, SortedMap<V> second) {
  SortedMap<V> out;
  out.items() = MergeSortedItems(std::move(first.items()), std::move(second.items()));
  return out;
}

}  // namespace base
