#include "apiclient/json_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace apiclient::json_codec {
namespace {

using nlohmann::json;
using StringMap = base::SortedMap<std::optional<std::string>>;

// Collects the members in the order they are read; sorted (and of a name sent
// twice the last kept) once the whole body has been read.
class CollectingSink final : public ConfigVarSink {
 public:
  void Expect(size_t) override {}
  void Var(std::string_view name, const std::string_view* value) override {
    // Built in place: no temporary name or value to move and free.
    if (value == nullptr) {
      members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple());
    } else {
      members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(std::in_place, *value));
    }
  }
  void Restart() override { members_.clear(); }
  StringMap Take() { return StringMap::FromEntries(std::move(members_)); }

 private:
  StringMap::Items members_;
};

// The answer as the platform writes it, read without the library: an object
// whose names and texts are printable ASCII without escapes, and whose values
// are such texts or null. Anything else (escapes, other bytes or values, a
// syntax error) returns false, and the library's reader reads the body from
// the start, so what the scan accepts it reads exactly as the library would.
class PlainStringMapScan {
 public:
  explicit PlainStringMapScan(std::string_view body)
      : p_(body.data()), end_(body.data() + body.size()) {}

  bool Read(ConfigVarSink* out) {
    Blank();
    if (!Take('{')) return false;
    Blank();
    if (!Take('}')) {
      do {
        std::string_view name, text;
        Blank();
        if (!Text(name)) return false;
        Blank();
        if (!Take(':')) return false;
        Blank();
        const bool null = end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0;
        if (null) {
          p_ += 4;
        } else if (!Text(text)) {
          return false;
        }
        if (out != nullptr) out->Var(name, null ? nullptr : &text);
        Blank();
      } while (Take(','));
      if (!Take('}')) return false;
    }
    Blank();
    return p_ == end_;
  }

 private:
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void Blank() {
    // Most bytes between tokens are none: one comparison tells.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }
  bool Text(std::string_view& text) {
    if (!Take('"')) return false;
    const char* const start = p_;
    // Eight bytes at a time while eight are left: the first byte that ends
    // or spoils a plain text decides.
    if constexpr (std::endian::native == std::endian::little) {
      for (; end_ - p_ >= 8; p_ += 8) {
        uint64_t word;
        std::memcpy(&word, p_, 8);
        if (const uint64_t special = SpecialBytes(word); special != 0) {
          p_ += std::countr_zero(special) / 8;
          return Closed(start, text);
        }
      }
    }
    for (; p_ != end_; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') return Closed(start, text);
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  }
  // At the byte that ended the text begun at `start`: whether it is the
  // closing quote (and the text then the bytes before it).
  bool Closed(const char* start, std::string_view& text) {
    if (*p_ != '"') return false;
    text = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  // The high bit of each byte of `word` that is a quote, a backslash, below
  // 0x20 or above 0x7e; exact up to the first such byte in memory order (a
  // borrow may mark bytes after it), which is all the scan needs.
  static uint64_t SpecialBytes(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\')) | zero(word ^ (kOnes * 0x7f)) |
           ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
  }

  const char* p_;
  const char* const end_;
};

// The parser's events for an object of strings or nulls. Depth 0 is outside
// every container, 1 inside the top-level object, where the members are.
// Nothing stops the parse but a syntax error or the depth bound: those win
// over a member of the wrong type, as they do when a document is built
// first.
class StringMapReader {
 public:
  // `out` null: validate only.
  explicit StringMapReader(ConfigVarSink* out) : out_(out) {}

  bool null() { return Member(nullptr, "null"); }
  bool boolean(bool) { return Member(nullptr, "a boolean"); }
  bool number_integer(json::number_integer_t) { return Member(nullptr, "a number"); }
  bool number_unsigned(json::number_unsigned_t) { return Member(nullptr, "a number"); }
  bool number_float(json::number_float_t, const json::string_t&) {
    return Member(nullptr, "a number");
  }
  bool string(json::string_t& v) { return Member(&v, "a string"); }
  bool binary(json::binary_t&) { return Member(nullptr, "an unknown value"); }
  bool key(json::string_t& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) { return Enter("an object"); }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return Enter("a list"); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  base::Error Result(bool parsed) const {
    if (too_deep_) {
      return base::Error::New("cannot decode answer: value nested deeper than " +
                              std::to_string(base::kMaxNestingDepth) + " levels");
    }
    if (!parsed) return base::Error::New("cannot decode answer: " + error_);
    if (top_ != "an object" && top_ != "null") return Mismatch("body", top_, "an object");
    // The first in name order, as a walk of the built document meets them.
    if (!wrong_.empty()) return Mismatch(wrong_.begin()->first, wrong_.begin()->second, "a string");
    return {};
  }

 private:
  static base::Error Mismatch(std::string_view key, std::string_view is,
                              std::string_view expected) {
    return base::Error::New("cannot decode answer: member \"" + std::string(key) + "\" is " +
                            std::string(is) + ", expected " + std::string(expected));
  }

  // A value at the current depth: the document itself, a member, or
  // something nested deeper (which only the member it is in decides about).
  bool Member(json::string_t* text, std::string_view type) {
    if (depth_ == 0) {
      top_ = type;
    } else if (depth_ == 1 && top_ == "an object") {
      if (text == nullptr && type != "null") {
        wrong_.insert_or_assign(key_, type);
        return true;
      }
      if (!wrong_.empty()) wrong_.erase(key_);
      if (out_ != nullptr) {
        const std::string_view value = text != nullptr ? std::string_view(*text) : "";
        out_->Var(key_, text != nullptr ? &value : nullptr);
      }
    }
    return true;
  }

  bool Enter(std::string_view type) {
    // The container is a value where it opens: the document, a member, or deeper.
    Member(nullptr, type);
    if (++depth_ > base::kMaxNestingDepth) too_deep_ = true;
    return !too_deep_;
  }

  ConfigVarSink* out_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
  std::string_view top_;  // the document's type name
  std::string key_;       // of the member being read
  // Members whose (last) value is not a string or null, with its type name.
  std::map<std::string, std::string_view> wrong_;
};

base::Error Read(std::string_view body, ConfigVarSink* out) {
  if (out != nullptr) out->Expect(body.size());
  try {
    if (PlainStringMapScan(body).Read(out)) return {};
  } catch (const std::exception& e) {
    return base::Error::New(std::string("cannot decode answer: ") + e.what());
  }
  if (out != nullptr) out->Restart();
  StringMapReader reader(out);
  bool parsed = false;
  try {
    parsed = json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const std::exception& e) {
    // Only allocation fails here, for sizes beyond any real answer.
    return base::Error::New(std::string("cannot decode answer: ") + e.what());
  }
  return reader.Result(parsed);
}

}  // namespace

base::Error DecodeStringMapBody(std::string_view body, StringMap& out) {
  out.clear();
  CollectingSink members;
  if (auto err = Read(body, &members)) return err;
  out = members.Take();
  return {};
}

base::Error DecodeStringMapBody(std::string_view body, ConfigVarSink& sink) {
  return Read(body, &sink);
}

base::Error ValidateStringMapBody(std::string_view body) { return Read(body, nullptr); }

namespace {

// `members`: pairs of a name and an optional text, in name order.
template <class Members>
base::Result<std::string> EncodeMembers(const Members& members) {
  std::string out;
  size_t size = 2;
  for (const auto& [name, value] : members) size += name.size() + (value ? value->size() : 4) + 6;
  out.reserve(size);
  // The library's own serializer, so escapes and errors are those of a dump.
  nlohmann::detail::serializer<json> writer(
      nlohmann::detail::output_adapter<char, std::string>(out), ' ');
  // Printable ASCII without quote or backslash is written as it stands,
  // which is what the serializer writes for it; anything else goes through
  // the serializer.
  const auto write_text = [&](std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (plain) {
      out += '"';
      out += text;
      out += '"';
    } else {
      writer.dump(json(std::string(text)), false, false, 0);
    }
  };
  out += '{';
  try {
    for (const auto& [name, value] : members) {
      if (out.size() > 1) out += ',';
      write_text(name);
      out += ':';
      if (value) {
        write_text(*value);
      } else {
        out += "null";
      }
    }
  } catch (const json::exception& e) {
    return base::Error::New(std::string("cannot encode request body: ") + e.what());
  }
  out += '}';
  return out;
}

}  // namespace

base::Result<std::string> EncodeStringMapBody(const StringMap& map) { return EncodeMembers(map); }

base::Result<std::string> EncodeStringMapBody(const ConfigVarChanges& changes) {
  return EncodeMembers(changes);
}

}  // namespace apiclient::json_codec
