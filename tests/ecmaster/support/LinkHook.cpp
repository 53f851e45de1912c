#include <mutex>

#include "ScriptedLink.hpp"
#include "ecmaster/port.h"

namespace ecmaster::test {

namespace {

std::mutex offeredMutex;
ecprotocol::FrameLink* offered = nullptr;
ec_captureopen_hook previous = nullptr;

ec_linkt* openOffered(const char*, char* errbuf)
{
    std::lock_guard lock(offeredMutex);
    ec_linkt* link = offered;
    offered = nullptr;
    if (link == nullptr) std::snprintf(errbuf, 256, "no link offered");
    return link;
}

}  // namespace

LinkHook::LinkHook()
{
    previous = ecx_setcapturehook(&openOffered);
}

LinkHook::~LinkHook()
{
    ecx_setcapturehook(previous);
    std::lock_guard lock(offeredMutex);
    delete offered;
    offered = nullptr;
}

void LinkHook::offer(ecprotocol::FrameLink* link)
{
    std::lock_guard lock(offeredMutex);
    delete offered;
    offered = link;
}

}  // namespace ecmaster::test
