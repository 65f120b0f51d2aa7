// The default-configuration exchange with the BIOS (request item 0x51).
#include "update/bios_defaults.h"

#include <optional>

#include "base/byte_reader.h"
#include "options/default_config.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "update/session.h"

namespace update {
namespace {

// Tells the BIOS about the options in one request frame and applies its answer to the option
// table. The frame is built, filled and closed before it is sent, and the answer is read back from
// the same bytes. Without a frame version, a request to make or a handled frame, the function
// returns before applying anything.
constexpr std::uint32_t kDefaultsRequest = 0x40000000;
constexpr std::uint8_t kDefaultsItem = 0x51;

}  // namespace

void applyBiosDefaults(Session& session) {
    const std::uint32_t version = platform::frameVersion(session);
    if (version == 0) return;
    std::optional<options::DefaultConfig>& config = session.options.embedded.defaultConfig;
    if (!config) config.emplace();
    options::OptionTable& table = session.options.table;
    const int behaviour = session.options.embedded.configBehaviour;
    const std::optional<options::DefaultsRequest> request = options::defaultsRequest(table, *config, behaviour);
    if (!request) return;
    platform::Frame frame = platform::buildFrame(static_cast<std::uint16_t>(version), kDefaultsRequest);
    platform::addItem(frame, kDefaultsItem, 1);
    // Taken between addItem and closeItem, and kept because the answer is read relative to the
    // same body.
    const std::uint32_t bodyAt = frame.length;
    // the 8-byte body lies inside the 1 KB work buffer, behind the frame and item headers
    (void)base::store32le(frame.bytes, bodyAt, request->lockMask);
    (void)base::store32le(frame.bytes, bodyAt + 4, request->givenMask);
    platform::closeItem(frame, kDefaultsItem, 1);
    if (!platform::sendFrame(session, frame) || !frame.handled()) return;
    // inside the body written above
    const std::uint32_t answer = base::load32le(frame.bytes, bodyAt + 4).value_or(0);
    (void)options::applyDefaultsAnswer(table, *config, behaviour, answer, nullptr);
}

}  // namespace update
