#pragma once

// The CoE side of a simulated device: an object dictionary and the server
// that answers mailbox requests with it (SDO upload and download, expedited,
// normal and segmented, complete access, aborts, SDO information).

#include "ecsim/SiiImage.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ecsim {

namespace access {
inline constexpr std::uint16_t kReadOnly = 0x0007;   // readable in Pre-Op, Safe-Op and Op
inline constexpr std::uint16_t kReadWrite = 0x003F;
inline constexpr std::uint16_t kRxMappable = 0x0040;
inline constexpr std::uint16_t kTxMappable = 0x0080;
inline constexpr std::uint16_t kWriteMask = 0x0038;
}  // namespace access

namespace abort {
inline constexpr std::uint32_t kToggle = 0x05030000;
inline constexpr std::uint32_t kCommand = 0x05040001;
inline constexpr std::uint32_t kReadOnly = 0x06010002;
inline constexpr std::uint32_t kNoObject = 0x06020000;
inline constexpr std::uint32_t kLength = 0x06070010;
inline constexpr std::uint32_t kNoSubIndex = 0x06090011;
inline constexpr std::uint32_t kValueTooHigh = 0x06090031;
inline constexpr std::uint32_t kGeneral = 0x08000000;
}  // namespace abort

struct ObjectEntry {
    std::uint16_t dataType = 0;
    std::uint16_t bitLength = 0;
    std::uint16_t access = access::kReadOnly;
    std::string name;
    std::vector<std::uint8_t> value;  // (bitLength + 7) / 8 bytes, or the text of a string
    // Where set, uploads read the value from here (a mapped entry's process data).
    std::function<std::vector<std::uint8_t>()> live = nullptr;
    std::vector<std::uint8_t> current() const { return live ? live() : value; }
};

struct Object {
    enum Code : std::uint8_t { kVariable = 7, kArray = 8, kRecord = 9 };
    std::uint8_t code = kVariable;
    std::uint16_t dataType = 0;
    std::string name;
    std::map<std::uint8_t, ObjectEntry> entries;  // sub-index 0 holds the count of arrays and records
};

class ObjectDictionary {
public:
    std::map<std::uint16_t, Object> objects;

    Object& variable(std::uint16_t index, std::string name, std::uint16_t dataType, std::uint16_t bits,
                     std::vector<std::uint8_t> value, std::uint16_t accessRights = access::kReadOnly);
    // A record whose sub-index 0 (UNSIGNED8) counts the entries added with add().
    Object& record(std::uint16_t index, std::string name, Object::Code code = Object::kRecord,
                   std::uint16_t accessRights = access::kReadOnly);
    static void add(Object& object, std::uint8_t sub, ObjectEntry entry);

    const ObjectEntry* find(std::uint16_t index, std::uint8_t sub) const;
};

// 0x1000, 0x1008, 0x1018, 0x1C00, an assignment object 0x1C10 + n per
// process-data sync manager, the mapping objects and the mapped objects, all
// from what the SII of the device lists.
ObjectDictionary dictionaryFromSii(const SiiFields& fields);

class CoeServer {
public:
    CoeServer(ObjectDictionary dictionary, std::size_t mailboxSize);

    // The answers to one mail written by the master (several for a
    // fragmented SDO-information answer), each a whole mail no longer than
    // the mailbox.
    std::vector<std::vector<std::uint8_t>> handle(const std::uint8_t* mail, std::size_t length);

    ObjectDictionary& dictionary() { return dictionary_; }
    void setMailboxSize(std::size_t size) { mailboxSize_ = size; }

private:
    std::vector<std::uint8_t> reply(std::uint16_t service, const std::vector<std::uint8_t>& body);
    std::vector<std::uint8_t> sdoAbort(std::uint16_t index, std::uint8_t sub, std::uint32_t code);
    std::vector<std::uint8_t> upload(std::uint16_t index, std::uint8_t sub, bool complete);
    std::vector<std::uint8_t> uploadSegment(std::uint8_t command);
    std::vector<std::uint8_t> download(const std::uint8_t* coe, std::size_t length);
    std::vector<std::uint8_t> downloadSegment(const std::uint8_t* coe, std::size_t length);
    std::optional<std::uint32_t> store(std::uint16_t index, std::uint8_t sub, bool complete,
                                       const std::vector<std::uint8_t>& data);
    std::vector<std::vector<std::uint8_t>> information(const std::uint8_t* coe, std::size_t length);
    std::vector<std::uint8_t> mailError(std::uint16_t code);

    ObjectDictionary dictionary_;
    std::size_t mailboxSize_;
    std::uint8_t counter_ = 0;
    // An upload or download in segments.
    struct Transfer {
        bool active = false;
        bool upload = false;
        bool complete = false;
        std::uint16_t index = 0;
        std::uint8_t sub = 0;
        std::uint8_t toggle = 0;
        std::size_t total = 0;
        std::vector<std::uint8_t> data;
        std::size_t sent = 0;
    } transfer_;
};

}  // namespace ecsim
