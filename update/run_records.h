// The run's records of what it did to the flash, for the run report: one record per pass of
// every stage that erases, writes, verifies or transfers, and one per region whose blocks got
// their old contents written back after a failed pass.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace update {

struct Session;
struct PassRecord;

/// Opens the record of a pass over the region (its name as the report shows it); the flash
/// calls made from now on until finishPass count for it. The index names it in the session's
/// pass records.
std::size_t beginPass(Session& session, std::string region, std::string pass);
/// The record an open pass fills in itself (blocks, retries, bytes).
PassRecord& passRecord(Session& session, std::size_t index);
/// Closes the pass with its result: the flash calls since beginPass (without those that records
/// opened after it counted), the time it took. Gives back the result.
int finishPass(Session& session, std::size_t index, int result);

/// The passes the run ended inside (the exit path came from within one) get the flash calls
/// made since they began; they stay open.
void settleOpenPasses(Session& session);

/// One write-back of a block's old contents after a failed pass (a restore). Runs it, counts it
/// and its flash calls in the restore record of the region being programmed (the session's pass
/// region), a failed one in that record's "failed" figure, and gives back what it returned.
bool countRestore(Session& session, const std::function<bool()>& restore);

/// Stage 13 with its record: the named ROM hole or NCB written (or saved), with the flash calls
/// it made (those of its restores in their own record); the stage's code.
[[nodiscard]] int recordNamedBlocks(Session& session);

}  // namespace update
