/*
 * Turns lists of ready-made key lines into the emulator's configuration text. The builder calls
 * append to the object's lists and return the object itself, so they chain, and Text() reads the
 * lists without changing them. The fault functions only assemble lines: a fault enters a
 * configuration once they are passed to Fault(). Strings go through as given, with no check or
 * escaping, so a misspelt key reaches the text unchanged.
 */
#include "emu_config.h"

#include "runner.h"

namespace testutil {

std::string DefaultFlashFile(const std::string& address) { return "rom" + address + ".bin"; }

EmuConfig& EmuConfig::Emulator(const std::string& keyValue)
{
    emulator.push_back(keyValue);
    return *this;
}

// A braced list of literals picks this overload, because a conversion to std::initializer_list
// ranks above one to std::string or std::vector. Without it, {"a", "b"} would be ambiguous between
// the key vector and the file name.
EmuConfig& EmuConfig::Controller(const std::string& address, std::initializer_list<std::string> keys)
{
    return Controller(address, DefaultFlashFile(address), keys);
}

EmuConfig& EmuConfig::Controller(const std::string& address, const std::vector<std::string>& keys)
{
    return Controller(address, DefaultFlashFile(address), keys);
}

EmuConfig& EmuConfig::Controller(const std::string& address, const std::string& flashFile,
                                 const std::vector<std::string>& keys)
{
    controllers.push_back({address, flashFile, keys});
    return *this;
}

EmuConfig& EmuConfig::Fault(const std::vector<std::string>& keys)
{
    faults.push_back({keys});
    return *this;
}

static void AppendLines(std::string& text, const std::vector<std::string>& lines)
{
    for (const auto& line : lines) text += line + "\n";
}

std::string EmuConfig::Text() const
{
    std::string text;
    if (!emulator.empty()) {
        text += "[emulator]\n";
        AppendLines(text, emulator);
    }
    for (const auto& c : controllers) {
        // The blank line depends on text already written, so the result never starts with one and
        // an empty configuration gives an empty string.
        if (!text.empty()) text += "\n";
        text += "[controller]\naddress = " + c.address + "\nflash_file = " + c.flashFile + "\n";
        AppendLines(text, c.keys);
    }
    for (const auto& f : faults) {
        if (!text.empty()) text += "\n";
        text += "[fault]\n";
        AppendLines(text, f.keys);
    }
    return text;
}

// Emulator() returns a reference to the temporary; returning by value copies it before the
// temporary ends.
EmuConfig TracedConfig() { return EmuConfig().Emulator("trace = trace.log"); }

EmuConfig VirtualTimeConfig() { return EmuConfig().Emulator("virtual_time = on").Emulator("trace = trace.log"); }

std::vector<std::string> FaultKeys(const std::string& request, int call, const std::string& action,
                                   const std::vector<std::string>& more)
{
    // Refusal("READ_SROM", 3, 87) gives request = READ_SROM, call = 3, action = refuse and error =
    // 87, in that order.
    std::vector<std::string> keys = {"request = " + request, "call = " + std::to_string(call),
                                     "action = " + action};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

std::vector<std::string> Refusal(const std::string& request, int call, int error)
{
    return FaultKeys(request, call, "refuse", {"error = " + std::to_string(error)});
}

std::vector<std::string> SignalFault(const std::string& request, int call, const std::string& signal)
{
    return FaultKeys(request, call, "signal", {"signal = " + signal});
}

std::vector<std::string> InterruptingSignal(const std::string& request, int call, const std::string& signal)
{
    return FaultKeys(request, call, "signal", {"signal = " + signal, "interrupt = on"});
}

std::vector<std::string> CountFault(int call, int found)
{
    return FaultKeys("FIND_DEVICE", call, "count", {"found = " + std::to_string(found)});
}

std::vector<std::string> RenameFault(const std::string& request, int call, const std::string& from,
                                     const std::string& to)
{
    return FaultKeys(request, call, "rename", {"from = " + from, "to = " + to});
}

std::vector<std::string> RenameAtOpen(const std::string& opened, int call, const std::string& from,
                                      const std::string& to)
{
    // Built by hand because this fault is keyed by the opened file and has no request line, which
    // FaultKeys puts first.
    return {"opened = " + opened, "call = " + std::to_string(call), "action = rename", "from = " + from,
            "to = " + to};
}

std::vector<std::string> PowerCut(const std::string& request, int call)
{
    return FaultKeys(request, call, "power_cut");
}

std::vector<std::string> PowerCutInside(const std::string& request, int call, uint32_t offset)
{
    return FaultKeys(request, call, "power_cut", {"offset = " + std::to_string(offset)});
}

bool UnderTargetRunner() { return kTargetRunner[0] != nullptr; }

} // namespace testutil
