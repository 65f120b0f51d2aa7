// How an operation on the flash shows how far it is: the console's progress line, the dialog's
// Progress page, or nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

/// An operation calls start once, step for each request it hands the BIOS, and done when it
/// succeeded (a failed operation ends without done).
class Progress {
public:
    /// The operation begins on the region (its name as the dialog shows it; empty when it reads
    /// the whole flash); base is the address its positions count from.
    virtual void start(std::string_view region, std::uint32_t base) = 0;
    /// position: the address of the request; total: what the percentage counts over (the
    /// flash size); length: the length of the whole request the step belongs to.
    virtual void step(std::uint32_t position, std::uint32_t total, std::uint32_t length) = 0;
    virtual void done(std::uint32_t total) = 0;
    /// A request the operation did not need to hand the BIOS, because the block already holds
    /// what it would have made: it moves the progress as a step does; the dialog's map shows the
    /// block as read rather than erased or written.
    virtual void skip(std::uint32_t position, std::uint32_t total, std::uint32_t length) {
        step(position, total, length);
    }

protected:
    ~Progress() = default;
};

/// Hands the calls on with its own total in place of the one each step gives: the percentages
/// count over a part of the flash (a ROM hole's blocks, the ME area). Both borrowed.
class ProgressOver final : public Progress {
public:
    ProgressOver(Progress* inner, std::uint32_t total) : inner_(inner), total_(total) {}  // inner: not owned
    /// nullptr when there is nothing to hand on to, so that the flash calls skip their steps.
    Progress* get() { return inner_ ? this : nullptr; }

    void start(std::string_view region, std::uint32_t base) override { inner_->start(region, base); }
    void step(std::uint32_t position, std::uint32_t, std::uint32_t length) override {
        inner_->step(position, total_, length);
    }
    void done(std::uint32_t total) override { inner_->done(total); }
    void skip(std::uint32_t position, std::uint32_t, std::uint32_t length) override {
        inner_->skip(position, total_, length);
    }

private:
    Progress* inner_;
    std::uint32_t total_;
};

/// Hands each position's step on once, in rising order: a write made again after a failed one
/// moves the progress only past where the failed one got to. Borrowed.
class StepsOnce final : public Progress {
public:
    explicit StepsOnce(Progress* inner) : inner_(inner) {}  // not owned
    /// nullptr when there is nothing to hand on to, so that the flash calls skip their steps.
    Progress* get() { return inner_ ? this : nullptr; }

    void start(std::string_view region, std::uint32_t base) override { inner_->start(region, base); }
    void step(std::uint32_t position, std::uint32_t total, std::uint32_t length) override {
        if (first(position)) inner_->step(position, total, length);
    }
    void skip(std::uint32_t position, std::uint32_t total, std::uint32_t length) override {
        if (first(position)) inner_->skip(position, total, length);
    }
    void done(std::uint32_t total) override { inner_->done(total); }

private:
    bool first(std::uint32_t position) {
        if (stepped_ && position <= last_) return false;
        stepped_ = true;
        last_ = position;
        return true;
    }

    Progress* inner_;
    bool stepped_ = false;
    std::uint32_t last_ = 0;
};

}  // namespace core
