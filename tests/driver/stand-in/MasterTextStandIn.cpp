#include <cstdint>

// Just enough of the master library's AL status texts for the driver's tests.
extern "C" char* ec_ALstatuscode2string(std::uint16_t code)
{
    static char noError[] = "No error";
    static char invalidStateChange[] = "Invalid requested state change";
    static char invalidMailboxConfiguration[] = "Invalid mailbox configuration";
    static char unknown[] = "Unknown";
    switch (code) {
    case 0x0000: return noError;
    case 0x0011: return invalidStateChange;
    case 0x0016: return invalidMailboxConfiguration;
    default: return unknown;
    }
}
