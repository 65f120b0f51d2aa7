// The console's question after a CMOS layout difference: the recommendation, the three
// choices and the key loop.
#include "core/front_end.h"
#include "core/output.h"
#include "core/session.h"

namespace core {

CmosLayoutAnswer ConsoleFrontEnd::askCmosLayoutChange(Session& session, bool bootBlockGiven) {
    print(session, "- Warning !\n");
    print(session, "  CMOS Layout difference between System ROM and ROM File has detected.\n");
    if (bootBlockGiven)
        print(session, "  ORB recommend adding /C commands of your original input commands.\n\n");
    else
        print(session, "  ORB recommend adding /B, /C commands of your original input commands.\n\n");
    print(session, "  Press \"A\" to accept ORB's recommendation.\n");
    print(session, "  Press \"F\" to keep original input commands.\n");
    print(session, "  Press \"Q\" to quit flash.\n");
    print(session, "- Please select one of the options:");
    session.system.flushStdout();
    for (;;) {
        const int key = session.system.readKeyNoEcho();
        if (key < 0) {
            // the input has ended (a script gave no answer): nobody accepted, so nothing is flashed
            print(session, "\n");
            return CmosLayoutAnswer::Quit;
        }
        switch (key) {
        case 'A':
        case 'a':
            print(session, "%c", static_cast<char>(key));
            return CmosLayoutAnswer::Accept;
        case 'F':
        case 'f':
            print(session, "%c", static_cast<char>(key));
            return CmosLayoutAnswer::Force;
        case 'Q':
        case 'q':
            print(session, "%c\n", static_cast<char>(key));
            return CmosLayoutAnswer::Quit;
        default:
            break;  // any other key is ignored
        }
    }
}

}  // namespace core
