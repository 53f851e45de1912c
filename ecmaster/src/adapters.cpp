/*
 * Copies libpcap's device list, in its order, into a list of the caller's own, to be released with
 * ec_free_adapters.
 */
#include "ecmaster/adapters.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

namespace {

void copyCut(char* to, const char* from)
{
    if (from == nullptr) from = "";
    // strncpy writes no terminator when the text fills the space, so the last byte is set
    // separately.
    std::strncpy(to, from, EC_MAXLEN_ADAPTERNAME - 1);
    to[EC_MAXLEN_ADAPTERNAME - 1] = '\0';
}

}  // namespace

extern "C" {

ec_adaptert* ec_find_adapters(void)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) return nullptr;
    ec_adaptert* head = nullptr;
    ec_adaptert** tail = &head;
    for (pcap_if_t* device = devices; device != nullptr; device = device->next) {
        auto* adapter = static_cast<ec_adaptert*>(std::calloc(1, sizeof(ec_adaptert)));
        // When memory runs out, the adapters gathered so far are returned; calloc left the last
        // next pointer null.
        if (adapter == nullptr) break;
        copyCut(adapter->name, device->name);
        copyCut(adapter->desc, device->description);
        *tail = adapter;
        tail = &adapter->next;
    }
    pcap_freealldevs(devices);
    return head;
}

void ec_free_adapters(ec_adaptert* adapter)
{
    while (adapter != nullptr) {
        ec_adaptert* next = adapter->next;
        std::free(adapter);
        adapter = next;
    }
}

}
