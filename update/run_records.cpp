// The run's records of its passes and restores: the flash calls between a pass's start and end,
// less those that records opened inside it counted themselves.
#include "update/run_records.h"

#include "base/error_codes.h"
#include "options/slots.h"
#include "update/named_blocks.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

constexpr const char* kRestorePass = "restore";

/// The calls of the counts from before to now.
void addCalls(PassRecord& record, const platform::FlashCallCounts& before, const platform::FlashCallCounts& now) {
    record.erases += now.erases - before.erases;
    record.writes += now.writes - before.writes;
    record.reads += now.reads - before.reads;
    record.verifyReads += now.verifyReads - before.verifyReads;
}

}  // namespace

std::size_t beginPass(Session& session, std::string region, std::string pass) {
    PassRecord record;
    record.region = std::move(region);
    record.pass = std::move(pass);
    record.callsAtStart = session.flash.calls;
    record.startTick = session.system.tickCount();
    record.open = true;
    session.update.passes.push_back(std::move(record));
    return session.update.passes.size() - 1;
}

PassRecord& passRecord(Session& session, std::size_t index) { return session.update.passes.at(index); }

namespace {

/// The open record's flash calls: those since it began, less those the records after it counted.
void settleCalls(Session& session, std::size_t index) {
    std::vector<PassRecord>& passes = session.update.passes;
    PassRecord& record = passes.at(index);
    const platform::FlashCallCounts& now = session.flash.calls;
    record.erases = now.erases - record.callsAtStart.erases;
    record.writes = now.writes - record.callsAtStart.writes;
    record.reads = now.reads - record.callsAtStart.reads;
    record.verifyReads = now.verifyReads - record.callsAtStart.verifyReads;
    for (std::size_t later = index + 1; later < passes.size(); ++later) {
        record.erases -= passes[later].erases;
        record.writes -= passes[later].writes;
        record.reads -= passes[later].reads;
        record.verifyReads -= passes[later].verifyReads;
    }
    record.milliseconds = session.system.tickCount() - record.startTick;
}

}  // namespace

int finishPass(Session& session, std::size_t index, int result) {
    settleCalls(session, index);
    PassRecord& record = session.update.passes.at(index);
    record.result = result;
    record.open = false;
    return result;
}

void settleOpenPasses(Session& session) {
    // the innermost first: an outer record leaves out what the inner ones counted
    for (std::size_t index = session.update.passes.size(); index-- > 0;)
        if (session.update.passes[index].open) settleCalls(session, index);
}

bool countRestore(Session& session, const std::function<bool()>& restore) {
    std::vector<PassRecord>& passes = session.update.passes;
    const std::string& region = session.update.passRegion;
    if (passes.empty() || passes.back().pass != kRestorePass || passes.back().region != region) {
        PassRecord record;
        record.region = region;
        record.pass = kRestorePass;
        passes.push_back(std::move(record));
    }
    const std::size_t index = passes.size() - 1;
    // an open restore record (the block passes' write-back) counts its calls when it closes
    const bool counting = !passes[index].open;
    const platform::FlashCallCounts before = session.flash.calls;
    const std::uint32_t start = session.system.tickCount();
    const bool restored = restore();
    PassRecord& record = passes.at(index);
    if (counting) {
        addCalls(record, before, session.flash.calls);
        record.milliseconds += session.system.tickCount() - start;
    }
    ++record.blocks;
    if (!restored) {
        ++record.failed;
        record.result = err::kWriteFlash;
    }
    return restored;
}

int recordNamedBlocks(Session& session) {
    const options::OptionTable& table = session.options.table;
    const bool writes = table.isGiven(slot::kHoleIn) || table.isGiven(slot::kNcbIn);
    const bool hole = writes ? table.isGiven(slot::kHoleIn) : table.isGiven(slot::kHoleOut);
    if (!writes && !hole && !table.isGiven(slot::kNcbOut)) return updateNamedBlocks(session);
    session.update.passRegion = hole ? "ROM hole" : "named NCB";
    const std::size_t index = beginPass(session, session.update.passRegion, writes ? "write" : "save");
    const int result = finishPass(session, index, updateNamedBlocks(session));
    // a stage that asked nothing of the flash (the BIOS does not support ROM holes) has no pass
    const PassRecord& record = session.update.passes.at(index);
    const bool none = record.erases == 0 && record.writes == 0 && record.reads == 0 && record.verifyReads == 0;
    if (none && index + 1 == session.update.passes.size())
        session.update.passes.erase(session.update.passes.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
}

}  // namespace update
