// MessagePack at the byte level, for the framework's own codec and for values
// kept in their encoded form (value_internal.h). Internal to the framework.
//
// ReadItem reads one item's header (a container's header only, not its
// contents) and never reads past the end it is given. The Write functions
// append the shortest form of each item, which is the only form the encoder
// produces, so bytes in that form can be copied into an encoding unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace framework::msgpack_wire {

enum class Tag : uint8_t {
  kNil,
  kBool,
  kUint,     // u: any unsigned or non-negative integer
  kInt,      // i: a negative integer
  kFloat32,  // f (widened)
  kFloat64,  // f
  kStr,      // data
  kBin,      // data
  kExt,      // ext_type and data
  kArray,    // count elements follow
  kMap,      // count key/value pairs follow
};

struct Item {
  Tag tag = Tag::kNil;
  bool boolean = false;
  int8_t ext_type = 0;
  uint32_t count = 0;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view data;
  // Whether the header is the shortest one for its content (strings, arrays
  // and maps; other items always count as shortest).
  bool shortest = true;
};

enum class ReadStatus { kOk, kEnd, kInvalid };

namespace detail {

inline uint64_t Big(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
  return v;
}

}  // namespace detail

// Every item but the short strings that make up most of a state.
inline ReadStatus ReadOtherItem(const unsigned char*& p, const unsigned char* end, Item& it) {
  if (p >= end) return ReadStatus::kEnd;
  const unsigned char* q = p;
  const unsigned char b = *q++;
  const size_t left = static_cast<size_t>(end - q);
  auto need = [&](size_t n) { return left >= n; };
  auto payload = [&](size_t header, uint64_t n, Tag tag) -> ReadStatus {
    if (!need(header)) return ReadStatus::kEnd;
    q += header;
    if (static_cast<uint64_t>(end - q) < n) return ReadStatus::kEnd;
    it.tag = tag;
    it.data = std::string_view(reinterpret_cast<const char*>(q), static_cast<size_t>(n));
    q += n;
    return ReadStatus::kOk;
  };
  auto sized = [&](int header) -> uint64_t { return detail::Big(q, header); };
  ReadStatus st = ReadStatus::kOk;
  it.shortest = true;
  if (b <= 0x7f) {
    it.tag = Tag::kUint;
    it.u = b;
  } else if (b <= 0x8f) {
    it.tag = Tag::kMap;
    it.count = b & 0x0f;
  } else if (b <= 0x9f) {
    it.tag = Tag::kArray;
    it.count = b & 0x0f;
  } else if (b <= 0xbf) {
    st = payload(0, b & 0x1f, Tag::kStr);
  } else if (b >= 0xe0) {
    it.tag = Tag::kInt;
    it.i = static_cast<int8_t>(b);
  } else {
    switch (b) {
      case 0xc0:
        it.tag = Tag::kNil;
        break;
      case 0xc2:
      case 0xc3:
        it.tag = Tag::kBool;
        it.boolean = b == 0xc3;
        break;
      case 0xc4:
      case 0xc5:
      case 0xc6: {
        const int h = 1 << (b - 0xc4);
        if (!need(static_cast<size_t>(h))) return ReadStatus::kEnd;
        st = payload(static_cast<size_t>(h), sized(h), Tag::kBin);
        break;
      }
      case 0xc7:
      case 0xc8:
      case 0xc9: {
        const int h = 1 << (b - 0xc7);
        if (!need(static_cast<size_t>(h) + 1)) return ReadStatus::kEnd;
        const uint64_t n = sized(h);
        it.ext_type = static_cast<int8_t>(q[h]);
        st = payload(static_cast<size_t>(h) + 1, n, Tag::kExt);
        break;
      }
      case 0xca: {
        if (!need(4)) return ReadStatus::kEnd;
        const uint32_t bits = static_cast<uint32_t>(sized(4));
        float fl;
        std::memcpy(&fl, &bits, sizeof fl);
        it.tag = Tag::kFloat32;
        it.f = fl;
        q += 4;
        break;
      }
      case 0xcb: {
        if (!need(8)) return ReadStatus::kEnd;
        const uint64_t bits = sized(8);
        std::memcpy(&it.f, &bits, sizeof it.f);
        it.tag = Tag::kFloat64;
        q += 8;
        break;
      }
      case 0xcc:
      case 0xcd:
      case 0xce:
      case 0xcf: {
        const int h = 1 << (b - 0xcc);
        if (!need(static_cast<size_t>(h))) return ReadStatus::kEnd;
        it.tag = Tag::kUint;
        it.u = sized(h);
        q += h;
        break;
      }
      case 0xd0:
      case 0xd1:
      case 0xd2:
      case 0xd3: {
        const int h = 1 << (b - 0xd0);
        if (!need(static_cast<size_t>(h))) return ReadStatus::kEnd;
        const uint64_t raw = sized(h);
        const int shift = 64 - 8 * h;
        const int64_t v = static_cast<int64_t>(raw << shift) >> shift;  // sign-extended
        if (v >= 0) {
          it.tag = Tag::kUint;
          it.u = static_cast<uint64_t>(v);
        } else {
          it.tag = Tag::kInt;
          it.i = v;
        }
        q += h;
        break;
      }
      case 0xd4:
      case 0xd5:
      case 0xd6:
      case 0xd7:
      case 0xd8: {
        const size_t n = size_t{1} << (b - 0xd4);
        if (!need(1)) return ReadStatus::kEnd;
        it.ext_type = static_cast<int8_t>(q[0]);
        st = payload(1, n, Tag::kExt);
        break;
      }
      case 0xd9:
      case 0xda:
      case 0xdb: {
        const int h = 1 << (b - 0xd9);
        if (!need(static_cast<size_t>(h))) return ReadStatus::kEnd;
        const uint64_t n = sized(h);
        it.shortest = n >= (h == 1 ? 32u : h == 2 ? 256u : 65536u);
        st = payload(static_cast<size_t>(h), n, Tag::kStr);
        break;
      }
      case 0xdc:
      case 0xdd:
      case 0xde:
      case 0xdf: {
        const int h = (b == 0xdc || b == 0xde) ? 2 : 4;
        if (!need(static_cast<size_t>(h))) return ReadStatus::kEnd;
        const uint64_t n = sized(h);
        it.tag = b <= 0xdd ? Tag::kArray : Tag::kMap;
        it.count = static_cast<uint32_t>(n);
        it.shortest = n >= (h == 2 ? 16u : 65536u);
        q += h;
        break;
      }
      default:  // 0xc1
        return ReadStatus::kInvalid;
    }
  }
  if (st == ReadStatus::kOk) p = q;
  return st;
}

// Reads the item at `p` (before `end`): kEnd when the input stops inside it,
// kInvalid for the one byte MessagePack never uses (0xc1). On success `p`
// points after the header (after the payload for strings, binaries and
// extensions).
inline ReadStatus ReadItem(const unsigned char*& p, const unsigned char* end, Item& it) {
  // Strings shorter than 256 bytes first: keys and values of large maps.
  if (p < end) {
    const unsigned char b = *p;
    size_t header = 0, n = 0;
    if ((b & 0xe0) == 0xa0) {
      header = 1;
      n = b & 0x1f;
    } else if (b == 0xd9 && end - p >= 2) {
      header = 2;
      n = p[1];
    }
    if (header != 0) {
      if (static_cast<size_t>(end - p) - header < n) return ReadStatus::kEnd;
      it.tag = Tag::kStr;
      it.shortest = header == 1 || n >= 32;
      it.data = std::string_view(reinterpret_cast<const char*>(p + header), n);
      p += header + n;
      return ReadStatus::kOk;
    }
  }
  return ReadOtherItem(p, end, it);
}

// ---- writing, always in the shortest form ----

inline void PutBig(std::string& out, uint64_t v, int n) {
  char buf[8];
  for (int k = n - 1; k >= 0; --k) {
    buf[k] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(n));
}

inline void WriteNil(std::string& out) { out += '\xc0'; }
inline void WriteBool(std::string& out, bool v) { out += v ? '\xc3' : '\xc2'; }
// The host's mark for "not yet known": extension type 0 with one zero byte.
inline void WriteUnknown(std::string& out) { out.append("\xd4\x00\x00", 3); }

inline void WriteInt(std::string& out, int64_t v) {
  if (v >= 0) {
    const auto u = static_cast<uint64_t>(v);
    if (u < 128) {
      out += static_cast<char>(u);
    } else if (u < 0x100) {
      out += '\xcc';
      PutBig(out, u, 1);
    } else if (u < 0x10000) {
      out += '\xcd';
      PutBig(out, u, 2);
    } else if (u < 0x100000000ull) {
      out += '\xce';
      PutBig(out, u, 4);
    } else {
      out += '\xcf';
      PutBig(out, u, 8);
    }
    return;
  }
  const auto bits = static_cast<uint64_t>(v);
  if (v >= -32) {
    out += static_cast<char>(static_cast<int8_t>(v));
  } else if (v >= -128) {
    out += '\xd0';
    PutBig(out, bits, 1);
  } else if (v >= -32768) {
    out += '\xd1';
    PutBig(out, bits, 2);
  } else if (v >= -2147483648ll) {
    out += '\xd2';
    PutBig(out, bits, 4);
  } else {
    out += '\xd3';
    PutBig(out, bits, 8);
  }
}

inline void WriteDouble(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  out += '\xcb';
  PutBig(out, bits, 8);
}

inline void WriteStr(std::string& out, std::string_view s) {
  const size_t n = s.size();
  if (n < 32) {
    out += static_cast<char>(0xa0 | n);
  } else if (n < 0x100) {
    out += '\xd9';
    PutBig(out, n, 1);
  } else if (n < 0x10000) {
    out += '\xda';
    PutBig(out, n, 2);
  } else {
    out += '\xdb';
    PutBig(out, n, 4);
  }
  out.append(s.data(), n);
}

inline void WriteContainer(std::string& out, bool map, size_t n) {
  if (n < 16) {
    out += static_cast<char>((map ? 0x80 : 0x90) | n);
  } else if (n < 0x10000) {
    out += map ? '\xde' : '\xdc';
    PutBig(out, n, 2);
  } else {
    out += map ? '\xdf' : '\xdd';
    PutBig(out, n, 4);
  }
}

}  // namespace framework::msgpack_wire
