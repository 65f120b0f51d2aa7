// orbsim: creates a simulated board directory, shows a board, and prints its operation log.
//   orbsim create DIR [BOARD.JSON] [--flash SIZE] [--block SIZE] [--rom FILE] [--smi-port N]
//                 [--rom-id ID] [--bios-date MM/DD/YYYY] [--frame-version N]
//   orbsim show DIR
//   orbsim ops DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bios.h"
#include "sim/board.h"
#include "sim/board_directory.h"

namespace {

using nlohmann::json;

constexpr const char* kUsage =
    "usage: orbsim create DIR [BOARD.JSON] [--flash SIZE] [--block SIZE] [--rom FILE] [--smi-port N]\n"
    "                     [--rom-id ID] [--bios-date MM/DD/YYYY] [--frame-version N]\n"
    "       orbsim show DIR\n"
    "       orbsim ops DIR\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "orbsim: %s\n", message.c_str());
    return 1;
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(sim::pathFromUtf8(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

int create(const std::vector<std::string>& args) {
    if (args.empty()) return fail("create needs a directory");
    const std::string& directory = args[0];
    json description = sim::Board::defaultDescription();
    std::string romPath;
    bool flashGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool takesValue = arg == "--flash" || arg == "--block" || arg == "--rom" || arg == "--smi-port" ||
                          arg == "--rom-id" || arg == "--bios-date" || arg == "--frame-version";
        if (takesValue && i + 1 == args.size()) return fail(arg + " needs a value");
        if (arg == "--rom") {
            romPath = args[++i];
        } else if ((arg == "--rom-id" || arg == "--bios-date" || arg == "--frame-version") &&
                   description.contains("bios") && !description["bios"].is_object()) {
            return fail(arg + " needs a board with a BIOS");
        } else if (arg == "--rom-id" || arg == "--bios-date") {
            // the BIOS's own data in the boot block, written into the flash below
            description["bios"][arg == "--rom-id" ? "romId" : "biosDate"] = args[++i];
        } else if (arg == "--frame-version") {
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            description["bios"]["frameVersion"] = value;
        } else if (arg == "--flash" || arg == "--block" || arg == "--smi-port") {
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            if (arg == "--smi-port") {
                description["smiPort"] = value;
            } else {
                description["flash"].erase("blocks");
                description["flash"][arg == "--flash" ? "size" : "blockSize"] = value;
                flashGiven = flashGiven || arg == "--flash";
            }
        } else if (!arg.starts_with("--") && i == 1) {
            std::vector<std::uint8_t> text;
            if (!readFile(arg, text)) return fail("cannot read " + arg);
            json given = json::parse(text.begin(), text.end(), nullptr, false);
            if (given.is_discarded() || !given.is_object()) return fail(arg + " is not a JSON object");
            description.merge_patch(given);
        } else {
            return fail("unknown argument " + arg);
        }
    }
    std::vector<std::uint8_t> rom;
    if (!romPath.empty()) {
        if (!readFile(romPath, rom) || rom.empty()) return fail("cannot read " + romPath);
        // the board runs this image: its flash is as large as the image
        if (flashGiven && sim::parseSize(description["flash"]["size"].get<std::string>()) != rom.size())
            return fail("--flash differs from the size of " + romPath);
        if (!description["flash"].contains("blocks")) description["flash"]["size"] = hex(rom.size());
    }
    std::error_code ec;
    if (std::filesystem::exists(sim::pathFromUtf8(directory) / "board.json", ec))
        return fail(directory + " already holds a board");
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board) return fail(error);
    if (!rom.empty() && !board->flash.load(rom))
        return fail(romPath + " does not fill the flash of " + std::to_string(board->flash.size()) + " bytes");
    sim::writeFactoryData(*board);
    error = sim::saveBoardDirectory(*board, sim::pathFromUtf8(directory));
    if (!error.empty()) return fail(directory + ": " + error);
    std::printf("created board %s: flash %s bytes in %zu blocks\n", directory.c_str(),
                hex(board->flash.size()).c_str(), board->flash.blocks().size());
    return 0;
}

std::unique_ptr<sim::Board> open(const std::string& directory) {
    sim::OpenedBoard opened = sim::openBoardDirectory(sim::pathFromUtf8(directory));
    if (!opened.board) fail(directory + ": " + opened.error);
    return std::move(opened.board);
}

int show(const std::string& directory) {
    std::unique_ptr<sim::Board> board = open(directory);
    if (!board) return 1;
    const sim::FlashChip& flash = board->flash;
    std::printf("board       %s\n", directory.c_str());
    std::printf("flash       %s bytes, %zu blocks\n", hex(flash.size()).c_str(), flash.blocks().size());
    for (std::size_t i = 0; i < flash.blocks().size(); ++i)
        std::printf("  block %-3zu %s size %s\n", i, hex(flash.blocks()[i].offset).c_str(),
                    hex(flash.blocks()[i].size).c_str());
    std::printf("SMI port    %s\n", hex(board->smiPort).c_str());
    std::printf("runtime     %s size %s\n", hex(board->runtimeBase).c_str(), hex(board->runtimeSize).c_str());
    if (board->bios) {
        const sim::BiosConfig& bios = board->bios->config;
        std::printf("BIOS        \"$ASF\" at F000:%04X, frame version %s, boot block %s in %u blocks\n",
                    static_cast<unsigned>(bios.asfOffset), hex(bios.frameVersion).c_str(), hex(bios.bootBlockSize).c_str(),
                    static_cast<unsigned>(bios.bootBlockBlocks));
        std::printf("NVRAM       %s size %s\n", hex(bios.nvramOffset).c_str(), hex(bios.nvramSize).c_str());
    } else {
        std::printf("BIOS        none\n");
    }
    std::printf("CMOS\n");
    for (std::size_t row = 0; row < sim::Board::kCmosSize; row += 16) {
        std::printf("  %02zX:", row);
        for (std::size_t i = row; i < row + 16; ++i) std::printf(" %02X", board->cmos[i]);
        std::printf("\n");
    }
    std::printf("operations  %zu\n", board->operationLog().size());
    std::printf("description\n%s\n", board->description.dump(2).c_str());
    return 0;
}

int ops(const std::string& directory) {
    std::unique_ptr<sim::Board> board = open(directory);
    if (!board) return 1;
    for (const std::string& line : board->operationLog()) std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "create") return create(args);
    if ((command == "show" || command == "ops") && args.size() == 1) return command == "show" ? show(args[0]) : ops(args[0]);
    std::fputs(kUsage, stderr);
    return 2;
}
