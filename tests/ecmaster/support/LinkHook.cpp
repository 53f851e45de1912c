/*
 * Hands frame links prepared by a test to capture opens, oldest offer first. The constructor
 * installs the hook; the destructor sets the former one again and deletes the links still queued.
 * A mutex guards the queue.
 */
#include <deque>
#include <mutex>

#include "ScriptedLink.hpp"
#include "ecmaster/port.h"

namespace ecmaster::test {

namespace {

std::mutex offeredMutex;
std::deque<ecprotocol::FrameLink*> offered;
ec_captureopen_hook previous = nullptr;

ec_linkt* openOffered(const char*, char* errbuf)
{
    std::lock_guard lock(offeredMutex);
    if (offered.empty()) {
        std::snprintf(errbuf, 256, "no link offered");
        return nullptr;
    }
    ec_linkt* link = offered.front();
    // Taken out of the queue, so the destructor does not delete a link already handed out.
    offered.pop_front();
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
    for (ecprotocol::FrameLink* link : offered) delete link;
    offered.clear();
}

void LinkHook::offer(ecprotocol::FrameLink* link)
{
    std::lock_guard lock(offeredMutex);
    offered.push_back(link);
}

}  // namespace ecmaster::test
