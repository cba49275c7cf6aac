#include "git_native_adapter/zlib_stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "git_domain/adler32.hpp"

namespace git_native_adapter::zlib_stream {

std::string stored(std::string_view bytes) {
  // No preset dictionary, the fastest level: a header any inflater takes.
  std::string out = {'\x78', '\x01'};
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(bytes.size() - at, 65535);
    const bool last = at + length == bytes.size();
    out.push_back(last ? '\x01' : '\x00');
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(~length & 0xff));
    out.push_back(static_cast<char>((~length >> 8) & 0xff));
    out.append(bytes.substr(at, length));
    at += length;
  } while (at < bytes.size());
  const std::uint32_t adler = git_domain::adler32(bytes);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xff));
  return out;
}

namespace {

using Input = std::span<const std::uint8_t>;

// ---- inflating the start of a zlib stream ----------------------------------
//
// A DEFLATE decoder that stops once it has produced as many bytes as asked
// for. It keeps the whole output, which is the window too: the output is
// never longer than the limit, so a distance reaching before its start is an
// error rather than a reference to bytes already let go.

constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kLiteralSymbols = 288;  // 286 in use; the fixed code has 2 more
constexpr std::size_t kDistanceSymbols = 32;  // 30 in use; likewise
constexpr std::size_t kUsableLiterals = 286;
constexpr std::size_t kUsableDistances = 30;
constexpr unsigned kEndOfBlock = 256;

// A canonical Huffman code: how many codes there are of each length (the
// entry for length 0 counts the symbols left out), and the symbols ordered by
// code length, then by value, which is the order of their codes.
struct Code {
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::array<std::uint16_t, kLiteralSymbols> symbol{};
};

enum class Fill { complete, incomplete, oversubscribed };

// `lengths` holds at most kLiteralSymbols lengths, each at most 15.
Fill build(Code& code, std::span<const std::uint8_t> lengths) {
  code.count.fill(0);
  for (const auto length : lengths) ++code.count[length];
  int left = 1;  // codes still free at the current length
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    left = 2 * left - code.count[length];
    if (left < 0) return Fill::oversubscribed;
  }
  std::array<std::uint16_t, kMaxCodeBits + 2> next{};
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    next[length + 1] = static_cast<std::uint16_t>(next[length] + code.count[length]);
  }
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) code.symbol[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  return left == 0 ? Fill::complete : Fill::incomplete;
}

// An incomplete literal or distance code is valid only as a single code of
// one bit (or, for distances, no code at all): anything else is a damaged
// stream, which zlib refuses too.
bool acceptable(Fill fill, const Code& code, std::size_t symbols) {
  if (fill == Fill::complete) return true;
  return fill == Fill::incomplete && code.count[0] + code.count[1] == symbols;
}

struct FixedCodes {
  Code literals;
  Code distances;
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes built;
    std::array<std::uint8_t, kLiteralSymbols> literals{};
    for (std::size_t symbol = 0; symbol < kLiteralSymbols; ++symbol) {
      literals[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    std::array<std::uint8_t, kDistanceSymbols> distances{};
    distances.fill(5);
    build(built.literals, literals);
    build(built.distances, distances);
    return built;
  }();
  return codes;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of its code-length
// code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};


class Inflater {
 public:
  Inflater(Input in, std::size_t limit) : in_(in), limit_(limit) {}

  std::optional<Inflated> run() {
    if (in_.size() < 2) return std::nullopt;
    const unsigned cmf = in_[0];
    const unsigned flg = in_[1];
    // Method 8 (deflate) with a window of at most 32 KiB, the check bits
    // right, and no preset dictionary, which git never uses.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
      return std::nullopt;
    }
    window_ = std::size_t{1} << ((cmf >> 4) + 8);
    at_ = 2;
    out_.reserve(limit_);
    for (;;) {
      if (full()) return Inflated{std::move(out_), false};
      std::uint32_t last = 0;
      std::uint32_t type = 0;
      if (!bits(1, last) || !bits(2, type)) return std::nullopt;
      const bool done = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : false;
      if (!done) return std::nullopt;
      if (last != 0 && !full()) return checked();
    }
  }

 private:
  [[nodiscard]] bool full() const { return out_.size() >= limit_; }

  // Drops the bits left of the current byte; fewer than 8 are ever held.
  void to_byte_boundary() {
    held_ = 0;
    held_count_ = 0;
  }

  // The next `n` (at most 16) bits, the first one lowest.
  bool bits(unsigned n, std::uint32_t& value) {
    while (held_count_ < n) {
      if (at_ >= in_.size()) return false;
      held_ |= static_cast<std::uint32_t>(in_[at_++]) << held_count_;
      held_count_ += 8;
    }
    value = held_ & ((std::uint32_t{1} << n) - 1);
    held_ >>= n;
    held_count_ -= n;
    return true;
  }

  // One symbol, a bit at a time: at each length the codes of that length
  // are the values from `first` on, in the order of `symbol`.
  bool decode(const Code& code, unsigned& symbol) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      std::uint32_t bit = 0;
      if (!bits(1, bit)) return false;
      value |= static_cast<int>(bit);
      const int count = code.count[length];
      if (value - count < first) {
        symbol = code.symbol[static_cast<std::size_t>(index + (value - first))];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return false;  // a code the (incomplete) set does not have
  }

  bool stored() {
    to_byte_boundary();
    if (in_.size() - at_ < 4) return false;
    const unsigned length = in_[at_] | (in_[at_ + 1] << 8);
    const unsigned complement = in_[at_ + 2] | (in_[at_ + 3] << 8);
    at_ += 4;
    if (length != (~complement & 0xFFFFu)) return false;
    const std::size_t take = std::min<std::size_t>(length, limit_ - out_.size());
    if (in_.size() - at_ < take) return false;
    out_.append(reinterpret_cast<const char*>(in_.data() + at_), take);
    at_ += take;
    return true;
  }

  bool fixed() { return codes(fixed_codes().literals, fixed_codes().distances); }

  bool dynamic() {
    std::uint32_t literal_count = 0;
    std::uint32_t distance_count = 0;
    std::uint32_t length_count = 0;
    if (!bits(5, literal_count) || !bits(5, distance_count) || !bits(4, length_count)) return false;
    literal_count += 257;
    distance_count += 1;
    length_count += 4;
    if (literal_count > kUsableLiterals || distance_count > kUsableDistances) return false;

    std::array<std::uint8_t, kCodeLengthOrder.size()> code_lengths{};
    for (std::size_t k = 0; k < length_count; ++k) {
      std::uint32_t length = 0;
      if (!bits(3, length)) return false;
      code_lengths[kCodeLengthOrder[k]] = static_cast<std::uint8_t>(length);
    }
    Code lengths_code;
    if (build(lengths_code, code_lengths) != Fill::complete) return false;

    std::array<std::uint8_t, kUsableLiterals + kUsableDistances> lengths{};
    const std::size_t total = literal_count + distance_count;
    std::size_t n = 0;
    while (n < total) {
      unsigned symbol = 0;
      if (!decode(lengths_code, symbol)) return false;
      if (symbol < 16) {
        lengths[n++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (symbol == 16) {
        if (n == 0) return false;  // nothing to repeat
        value = lengths[n - 1];
        if (!bits(2, repeat)) return false;
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!bits(7, repeat)) return false;
        repeat += 11;
      }
      if (repeat > total - n) return false;
      std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(n), repeat, value);
      n += repeat;
    }
    if (lengths[kEndOfBlock] == 0) return false;  // a block that could never end

    const std::span<const std::uint8_t> literal_lengths(lengths.data(), literal_count);
    const std::span<const std::uint8_t> distance_lengths(lengths.data() + literal_count, distance_count);
    Code literals;
    Code distances;
    if (!acceptable(build(literals, literal_lengths), literals, literal_count)) return false;
    if (!acceptable(build(distances, distance_lengths), distances, distance_count)) return false;
    return codes(literals, distances);
  }

  // The symbols of a Huffman block, until its end or the limit.
  bool codes(const Code& literals, const Code& distances) {
    while (!full()) {
      unsigned symbol = 0;
      if (!decode(literals, symbol)) return false;
      if (symbol < 256) {
        out_.push_back(static_cast<char>(symbol));
        continue;
      }
      if (symbol == kEndOfBlock) return true;
      symbol -= 257;
      if (symbol >= kLengthBase.size()) return false;
      std::uint32_t extra = 0;
      if (!bits(kLengthExtra[symbol], extra)) return false;
      std::size_t length = kLengthBase[symbol] + extra;
      if (!decode(distances, symbol) || symbol >= kDistanceBase.size()) return false;
      if (!bits(kDistanceExtra[symbol], extra)) return false;
      const std::size_t distance = kDistanceBase[symbol] + extra;
      if (distance > out_.size() || distance > window_) return false;
      // Byte by byte: a copy may overlap the bytes it makes.
      for (; length > 0 && !full(); --length) out_.push_back(out_[out_.size() - distance]);
    }
    return true;
  }

  // The stream ended before the limit: its Adler-32 covers all of it.
  std::optional<Inflated> checked() {
    to_byte_boundary();
    if (in_.size() - at_ < 4) return std::nullopt;
    const std::uint32_t expected = (std::uint32_t{in_[at_]} << 24) | (std::uint32_t{in_[at_ + 1]} << 16) |
                                   (std::uint32_t{in_[at_ + 2]} << 8) | std::uint32_t{in_[at_ + 3]};
    if (git_domain::adler32(out_) != expected) return std::nullopt;
    return Inflated{std::move(out_), true};
  }

  Input in_;
  std::size_t at_ = 0;
  std::uint32_t held_ = 0;
  unsigned held_count_ = 0;
  std::size_t limit_;
  std::size_t window_ = 0;
  std::string out_;
};

}  // namespace

std::optional<Inflated> inflate_start(Input in, std::size_t limit) { return Inflater(in, limit).run(); }

}  // namespace git_native_adapter::zlib_stream
