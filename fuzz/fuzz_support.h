// What the fuzz targets share. An input is "<selector>\n<payload>": the
// selector names what the payload is fed to (a type, a call, a validator) so
// that seed files stay readable and keep their meaning when a table grows; a
// selector no entry has picks one by its hash, so mutated selectors still
// reach every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
struct Provider;
}

namespace fuzzsupport {

struct Input {
  std::string_view selector;
  std::string_view payload;
};

// Drops every log line from now on: the lines of millions of runs would cost
// more than the code under test. Split calls it.
void Quiet();

// Splits at the first line feed; without one the whole input is the selector.
Input Split(const uint8_t* data, size_t size);

// The index of `selector` in `names`, else one chosen by its hash.
size_t Pick(std::string_view selector, const std::vector<std::string>& names);

// Entries (each with a `name`) chosen by selector, as Pick chooses.
template <class Entry>
class Table {
 public:
  explicit Table(std::vector<Entry> entries) : entries_(std::move(entries)) {
    for (const Entry& e : entries_) names_.push_back(e.name);
  }
  const Entry& Pick(std::string_view selector) const { return entries_[fuzzsupport::Pick(selector, names_)]; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> names_;
};

// Reports a broken property with the input's size and aborts, so libFuzzer
// keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what);

// The provider's definition over a fake outside world (no environment, a fake
// clock): its schemas, validators and state migrations as they are served.
std::shared_ptr<const framework::Provider> RealProvider();

// The same schemas and migrations, with every operation that would reach the
// platform replaced by one that succeeds without doing anything: what the
// host-facing server decodes and checks, without a platform behind it.
std::shared_ptr<const framework::Provider> InertProvider();

}  // namespace fuzzsupport
