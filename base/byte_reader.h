// Checked little-endian reading and writing of binary structures (ROM images, BIOS tables,
// driver buffers, trailer records). A failed read is sticky: every later read fails too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace base {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::uint16_t u16le() {
        if (!need(2)) return 0;
        std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32le() {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
        pos_ += 4;
        return v;
    }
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
        if (!ok_ || length > data_.size() || offset > data_.size() - length) return failed();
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
    ByteWriter& u8(std::uint8_t v) { out_.push_back(v); return *this; }
    ByteWriter& u16le(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    ByteWriter& u32le(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& u64le(std::uint64_t v) { return u32le(static_cast<std::uint32_t>(v)).u32le(static_cast<std::uint32_t>(v >> 32)); }
    ByteWriter& bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    ByteWriter& fill(std::size_t n, std::uint8_t v) { out_.insert(out_.end(), n, v); return *this; }
    /// Overwrites a 32-bit field written earlier (lengths known only at the end).
    void patch32le(std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4 && offset + static_cast<std::size_t>(i) < out_.size(); ++i)
            out_[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::size_t size() const { return out_.size(); }
    const std::vector<std::uint8_t>& data() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

}  // namespace base
