// The front end of a run: where its messages go, how a long operation lets the windows breathe,
// and the dialog application of the GUI mode. The console and the GUI implement it; the GUI
// attaches by giving the session its front end.
#pragma once

#include <string_view>

#include "base/severity.h"

namespace core {

struct Session;

/// The user's answer to a CMOS layout difference: add the recommended options (/B, /C) to the
/// run, keep the options as given, or stop before anything is flashed.
enum class CmosLayoutAnswer { Accept, Force, Quit };

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    /// Shows one formatted message; returns its length, 0 when it shows nothing.
    virtual int show(Session& session, base::Severity severity, std::string_view text) = 0;
    /// Lets the windows process their pending messages (at the start of every flash pass).
    virtual void pumpMessages(Session&) {}
    /// Runs the dialog application of the GUI mode; its result code.
    virtual int runDialog(Session&) { return 0; }
    /// Asks what to do about a CMOS layout difference between the system's BIOS and the ROM
    /// file (the recommendation names /C alone when /B is given). The console asks at its
    /// prompt; the dialog application answers with its warning dialog. A front end that cannot
    /// ask answers Quit, so that nothing is flashed over a difference nobody saw.
    virtual CmosLayoutAnswer askCmosLayoutChange(Session&, bool /*bootBlockGiven*/) { return CmosLayoutAnswer::Quit; }
};

/// Writes every message to standard output.
class ConsoleFrontEnd : public FrontEnd {
public:
    int show(Session& session, base::Severity severity, std::string_view text) override;
    /// The warning, the three choices and the key loop (A, F or Q; the end of input is Q).
    CmosLayoutAnswer askCmosLayoutChange(Session& session, bool bootBlockGiven) override;
};

/// /Q: shows nothing.
class QuietFrontEnd : public FrontEnd {
public:
    int show(Session&, base::Severity, std::string_view) override { return 0; }
};

/// The GUI mode without a dialog of its own: error lines in a message box, nothing else.
class MessageBoxFrontEnd : public FrontEnd {
public:
    int show(Session& session, base::Severity severity, std::string_view text) override;
};

/// The front ends one run switches between; `gui` is what the GUI mode uses (the Windows entry
/// replaces it with the dialog application's).
struct FrontEnds {
    ConsoleFrontEnd console;
    QuietFrontEnd quiet;
    MessageBoxFrontEnd messageBox;
    FrontEnd* gui = &messageBox;
};

}  // namespace core
