// The bus's worker thread and its lifecycle: prepare, cleanup, destruction.
#include "Bus.hpp"

namespace quelto::plugins::ethercat {

Bus::Bus() : cycleTask(*this), stateMachine(std::make_unique<StateMachine>(*this)) {}

Bus::~Bus()
{
    // The worker uses every member: it ends before any of them is destroyed.
    if (workerThread.joinable()) {
        workerThread.request_stop();
        wakeWorker();
        workerThread.join();
    }
}

void Bus::wakeWorker() noexcept
{
    wakeUp.store(true, std::memory_order_seq_cst);
    wakeUp.notify_one();
}

} // namespace quelto::plugins::ethercat
