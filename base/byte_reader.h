// Checked little-endian reading and writing of binary structures (ROM images, BIOS tables,
// driver buffers, trailer records). A failed read is sticky: every later read fails too. Beside
// the reader and writer: fields loaded and stored at an offset, NUL-terminated texts and tags,
// each taken only when it lies wholly inside its buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

/// True when [offset, offset + n) lies inside a buffer of `size` bytes; no offset wraps around.
constexpr bool fitsIn(std::size_t size, std::size_t offset, std::size_t n) { return n <= size && offset <= size - n; }

/// The bytes of a text, for comparing and writing tags.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace detail {

template <std::size_t N>
bool storeLe(std::span<std::uint8_t> at, std::size_t offset, std::uint64_t v) {
    if (!fitsIn(at.size(), offset, N)) return false;
    for (std::size_t i = 0; i < N; ++i) at[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

template <typename T>
std::optional<T> loadLe(std::span<const std::uint8_t> at, std::size_t offset) {
    if (!fitsIn(at.size(), offset, sizeof(T))) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | at[offset + i];
    return static_cast<T>(v);
}

}  // namespace detail

// Stores at an offset: false, and nothing written, when the field does not fit entirely.
[[nodiscard]] inline bool store8(std::span<std::uint8_t> at, std::size_t offset, std::uint8_t v) {
    return detail::storeLe<1>(at, offset, v);
}
[[nodiscard]] inline bool store16le(std::span<std::uint8_t> at, std::size_t offset, std::uint16_t v) {
    return detail::storeLe<2>(at, offset, v);
}
[[nodiscard]] inline bool store32le(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t v) {
    return detail::storeLe<4>(at, offset, v);
}
[[nodiscard]] inline bool store64le(std::span<std::uint8_t> at, std::size_t offset, std::uint64_t v) {
    return detail::storeLe<8>(at, offset, v);
}

// Loads at an offset: nothing when the field does not lie entirely inside the data.
inline std::optional<std::uint8_t> load8(std::span<const std::uint8_t> at, std::size_t offset) {
    return detail::loadLe<std::uint8_t>(at, offset);
}
inline std::optional<std::uint16_t> load16le(std::span<const std::uint8_t> at, std::size_t offset) {
    return detail::loadLe<std::uint16_t>(at, offset);
}
inline std::optional<std::uint32_t> load32le(std::span<const std::uint8_t> at, std::size_t offset) {
    return detail::loadLe<std::uint32_t>(at, offset);
}
inline std::optional<std::uint64_t> load64le(std::span<const std::uint8_t> at, std::size_t offset) {
    return detail::loadLe<std::uint64_t>(at, offset);
}

/// The 32-bit wrapping sum of the whole little-endian dwords of the data; a remainder of 1 to
/// 3 bytes is not summed. The checksums of BIOS transfer units and ROM modules are made of it,
/// and it runs over every kilobyte a flash pass moves: a plain loop the compiler can vectorise.
inline std::uint32_t sumOfDwords(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    const std::size_t whole = data.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4) {
        std::uint32_t dword;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&dword, data.data() + i, 4);
        } else {
            dword = std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 | std::uint32_t{data[i + 2]} << 16 |
                    std::uint32_t{data[i + 3]} << 24;
        }
        sum += dword;
    }
    return sum;
}

/// The NUL-terminated text at the offset, ended by the end of the data or after maxLength
/// characters, whichever comes first; empty when the offset is at or past the end.
inline std::string cStringAt(std::span<const std::uint8_t> data, std::size_t offset,
                             std::size_t maxLength = std::string::npos) {
    std::string text;
    for (std::size_t i = offset; i < data.size() && data[i] != 0 && text.size() < maxLength; ++i)
        text.push_back(static_cast<char>(data[i]));
    return text;
}

/// True when the data holds the whole tag at the offset.
inline bool tagAt(std::span<const std::uint8_t> data, std::size_t offset, std::span<const std::uint8_t> tag) {
    if (!fitsIn(data.size(), offset, tag.size())) return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (data[offset + i] != tag[i]) return false;
    return true;
}
inline bool tagAt(std::span<const std::uint8_t> data, std::size_t offset, std::string_view tag) {
    return tagAt(data, offset, bytesOf(tag));
}

/// The first of the offsets 0, step, 2 * step, ... up to lastOffset (inclusive) at which the
/// tag lies wholly inside the data. A step of 0 looks at offset 0 only.
inline std::optional<std::uint32_t> findTag(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag,
                                            std::uint32_t lastOffset, std::uint32_t step = 1) {
    if (step == 1 && !tag.empty()) {
        // the first byte found by memchr, the rest compared: the BIOS segments and images are
        // searched whole, and this is what a search costs
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), std::uint64_t{lastOffset} + tag.size()));
        for (std::size_t at = 0; at + tag.size() <= end; ++at) {
            const void* hit = std::memchr(data.data() + at, tag[0], end - tag.size() + 1 - at);
            if (hit == nullptr) break;
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
            if (std::memcmp(data.data() + at, tag.data(), tag.size()) == 0) return static_cast<std::uint32_t>(at);
        }
        return std::nullopt;
    }
    // 64 bits, so that a search up to 0xFFFFFFFF ends instead of wrapping around
    for (std::uint64_t at = 0; at <= lastOffset && at < data.size(); at += step) {
        if (tagAt(data, static_cast<std::size_t>(at), tag)) return static_cast<std::uint32_t>(at);
        if (step == 0) break;
    }
    return std::nullopt;
}
inline std::optional<std::uint32_t> findTag(std::span<const std::uint8_t> data, std::string_view tag,
                                            std::uint32_t lastOffset, std::uint32_t step = 1) {
    return findTag(data, bytesOf(tag), lastOffset, step);
}

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::uint16_t u16le() { return next<std::uint16_t>(); }
    std::uint32_t u32le() { return next<std::uint32_t>(); }
    std::uint64_t u64le() {
        std::uint64_t low = u32le();
        std::uint64_t high = u32le();
        return ok_ ? (high << 32) | low : 0;
    }
    /// The next n bytes; empty (and failed) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!need(n)) return {};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    void skip(std::size_t n) { (void)bytes(n); }
    /// A reader over [offset, offset + length) of the whole input, independent of this one.
    ByteReader sub(std::size_t offset, std::size_t length) const {
        if (!ok_ || !fitsIn(data_.size(), offset, length)) return failed();
        return ByteReader(data_.subspan(offset, length));
    }
    void seek(std::size_t offset) {
        if (!ok_) return;
        if (offset > data_.size()) { ok_ = false; return; }
        pos_ = offset;
    }

    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t size() const { return data_.size(); }

private:
    template <typename T>
    T next() {
        if (!need(sizeof(T))) return 0;
        const T v = *detail::loadLe<T>(data_, pos_);
        pos_ += sizeof(T);
        return v;
    }
    bool need(std::size_t n) {
        if (!ok_) return false;
        if (n > data_.size() - pos_) { ok_ = false; return false; }
        return true;
    }
    static ByteReader failed() {
        ByteReader r({});
        r.ok_ = false;
        return r;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

/// Appends little-endian fields to a growing buffer (frames, images, records).
class ByteWriter {
public:
    ByteWriter() = default;
    /// Goes on appending to bytes written before.
    explicit ByteWriter(std::vector<std::uint8_t> start) : out_(std::move(start)) {}

    ByteWriter& u8(std::uint8_t v) { out_.push_back(v); return *this; }
    ByteWriter& u16le(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    ByteWriter& u32le(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& u64le(std::uint64_t v) { return u32le(static_cast<std::uint32_t>(v)).u32le(static_cast<std::uint32_t>(v >> 32)); }
    ByteWriter& bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    ByteWriter& text(std::string_view t) { return bytes(bytesOf(t)); }
    ByteWriter& fill(std::size_t n, std::uint8_t v) { out_.insert(out_.end(), n, v); return *this; }
    /// Overwrites a 32-bit field written earlier (lengths known only at the end); false, and
    /// nothing written, when the field does not lie wholly inside what was written.
    [[nodiscard]] bool patch32le(std::size_t offset, std::uint32_t v) { return store32le(out_, offset, v); }

    std::size_t size() const { return out_.size(); }
    const std::vector<std::uint8_t>& data() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

}  // namespace base
