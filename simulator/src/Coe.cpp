/*
 * Answers CoE mailbox mails from an in-memory object dictionary, which dictionaryFromSii builds
 * from the fields of an SII image. CoeServer::handle checks a mail's lengths and type, then passes
 * SDO requests to the upload and download methods and SDO information requests to information,
 * which return finished mails. A transfer too large for one mail lives in transfer_; there is just
 * one, so a new upload or download, or any abort, drops the one in progress. counter_ is taken
 * from the request before anything else runs, because reply and mailError stamp it into what they
 * build. Downloaded data reaches the dictionary only through store.
 */
#include "ecsim/Coe.hpp"

#include <ecprotocol/Protocol.hpp>

#include "CoeDataTypes.hpp"

#include <algorithm>

namespace ecsim {

namespace mb = ecprotocol::mailbox;
namespace coe = ecprotocol::coe;
using ecprotocol::loadLe16;
using ecprotocol::loadLe32;
using ecprotocol::storeLe16;
using ecprotocol::storeLe32;

namespace {

using Bytes = std::vector<std::uint8_t>;

using namespace coetype;
constexpr std::uint16_t kPdoMappingType = 0x0021;
constexpr std::uint16_t kIdentityType = 0x0023;
// upload takes the kReadOnly bits as the right to read, so they stay set here and the write right
// is added to them.
constexpr std::uint16_t kWritableInPreOp = access::kReadOnly | 0x0008;

// Mail-error codes.
constexpr std::uint16_t kMailUnsupportedProtocol = 0x0002;
constexpr std::uint16_t kMailServiceNotSupported = 0x0004;
constexpr std::uint16_t kMailSizeTooShort = 0x0006;

// Lowest byte first: le(0x1234, 2) gives 34 12. Bits that do not fit in the given number of bytes
// are dropped, and more than 8 bytes would shift beyond the width of the value.
Bytes le(std::uint64_t value, std::size_t bytes)
{
    Bytes out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool isString(std::uint16_t dataType) { return dataType == kVisibleString || dataType == kOctetString; }

// Bytes an entry takes in a transfer. A string is as long as its present value; anything else is
// its bit length rounded up, so 1 bit takes one byte and 12 bits take two.
std::size_t entrySize(const ObjectEntry& e) { return isString(e.dataType) ? e.value.size() : (e.bitLength + 7u) / 8; }

void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The count an array or record holds in sub-index 0.
std::uint8_t count(const Object& o)
{
    const auto it = o.entries.find(0);
    // A variable keeps its value in sub-index 0, not a count, so it gives 0, as does an entry that
    // is missing or empty.
    return o.code != Object::kVariable && it != o.entries.end() && !it->second.value.empty() ? it->second.value[0] : 0;
}

}  // namespace

Object& ObjectDictionary::variable(std::uint16_t index, std::string name, std::uint16_t dataType, std::uint16_t bits,
                                   std::vector<std::uint8_t> value, std::uint16_t accessRights)
{
    Object& o = objects[index];
    // Clears an object already at this index, so that none of its old sub-indices survive.
    o = Object{};
    o.dataType = dataType;
    // The entry copies the name before the object takes it over below; in the other order the
    // entry would get a moved-from string.
    o.entries[0] = {dataType, bits, accessRights, name, std::move(value)};
    o.name = std::move(name);
    return o;
}

// Starts an array or record with a count of 0, which add then raises. Like variable, it replaces
// an object already at the index.
Object& ObjectDictionary::record(std::uint16_t index, std::string name, Object::Code code, std::uint16_t accessRights)
{
    Object& o = objects[index];
    o = Object{};
    o.code = code;
    o.name = std::move(name);
    o.entries[0] = {kUnsigned8, 8, accessRights, "Number of entries", {0}};
    return o;
}

// Puts an entry at a sub-index and raises the count in sub-index 0 to at least that number, never
// lowering it. Adding sub-indices 1 and 3 leaves a count of 3 and a gap at 2, which readers of the
// entries must expect.
void ObjectDictionary::add(Object& object, std::uint8_t sub, ObjectEntry entry)
{
    object.entries[sub] = std::move(entry);
    ObjectEntry& zero = object.entries[0];
    // The lookup above creates sub-index 0 when it is missing, and then there is no count byte to
    // compare with yet.
    if (zero.value.empty()) zero.value.push_back(0);
    zero.value[0] = std::max(zero.value[0], sub);
}

// Null stands for a missing object as well as a missing sub-index, so callers that must report
// them differently look up the object first. The pointer refers into the dictionary itself.
const ObjectEntry* ObjectDictionary::find(std::uint16_t index, std::uint8_t sub) const
{
    const auto o = objects.find(index);
    if (o == objects.end()) return nullptr;
    const auto e = o->second.entries.find(sub);
    return e == o->second.entries.end() ? nullptr : &e->second;
}

// Builds the objects in a fixed order: the general ones, the PDO mappings with the objects they
// map, then the sync manager types and PDO assignments. record and variable replace what they
// find, so a later step wins where indices coincide.
ObjectDictionary dictionaryFromSii(const SiiFields& f)
{
    ObjectDictionary d;
    d.variable(0x1000, "Device type", kUnsigned32, 32, le(0x00001389, 4));
    // The bit length and the text are cut at the same 255 characters, so they agree and the length
    // fits 16 bits: at most 2040.
    d.variable(0x1008, "Device name", kVisibleString, static_cast<std::uint16_t>(8 * std::min<std::size_t>(f.name.size(), 255)),
               text(f.name.substr(0, 255)));
    d.variable(0x100A, "Software version", kVisibleString, 24, text("1.0"));
    Object& identity = d.record(0x1018, "Identity");
    identity.dataType = kIdentityType;
    const std::pair<const char*, std::uint32_t> ids[] = {{"Vendor ID", f.identity.vendor},
                                                         {"Product code", f.identity.product},
                                                         {"Revision", f.identity.revision},
                                                         {"Serial number", f.identity.serial}};
    // The array order decides the sub-indices: vendor is 1, serial number 4, and add leaves the
    // count at 4.
    for (std::uint8_t i = 0; i < 4; ++i) ObjectDictionary::add(identity, i + 1, {kUnsigned32, 32, access::kReadOnly, ids[i].first, le(ids[i].second, 4)});

    // Creates the mapping object of each PDO and, beside it, the objects its entries point at, so
    // that mapped data can be read by SDO too.
    auto mapping = [&](const std::vector<SiiPdo>& pdos, bool outputs) {
        const std::uint16_t entryAccess = outputs ? (access::kReadWrite | access::kRxMappable) : (access::kReadOnly | access::kTxMappable);
        for (const SiiPdo& pdo : pdos) {
            Object& m = d.record(pdo.index, pdo.name.empty() ? (outputs ? "Outputs" : "Inputs") : pdo.name, Object::kRecord,
                                 kWritableInPreOp);
            m.dataType = kPdoMappingType;
            std::uint8_t sub = 0;
            for (const SiiPdoEntry& e : pdo.entries) {
                // Index in the upper 16 bits, then sub-index, then length in bits: 16 bits at
                // 0x6000 sub-index 1 give 0x60000110.
                const std::uint32_t value = (static_cast<std::uint32_t>(e.index) << 16) | (e.subIndex << 8) | e.bits;
                ++sub;
                ObjectDictionary::add(m, sub, {kUnsigned32, 32, kWritableInPreOp, "SubIndex " + std::to_string(sub), le(value, 4)});
                // Index 0 is padding. It has taken its place in the mapping above, but there is no
                // object behind it.
                if (e.index == 0) continue;
                Object& mapped = d.objects[e.index];
                // The lookup has just created the object if it has no entries. Name, type and code
                // therefore come from the first PDO entry that reaches the index, and later ones
                // only add their sub-indices.
                if (mapped.entries.empty()) {
                    mapped.name = !pdo.name.empty() ? pdo.name : e.name;
                    mapped.dataType = e.dataType;
                    // Any sub-index but 0 makes the object a record, which needs a count in
                    // sub-index 0 for add to raise.
                    if (e.subIndex != 0) {
                        mapped.code = Object::kRecord;
                        mapped.entries[0] = {kUnsigned8, 8, access::kReadOnly, "Number of entries", {0}};
                    }
                }
                // The value starts as zeros and is sized by the same rounding as entrySize, since
                // store compares a download with that size.
                ObjectEntry entry{e.dataType, e.bits, entryAccess, e.name.empty() ? mapped.name : e.name, Bytes((e.bits + 7u) / 8, 0)};
                if (e.subIndex == 0) {
                    mapped.entries[0] = std::move(entry);
                } else {
                    ObjectDictionary::add(mapped, e.subIndex, std::move(entry));
                }
            }
        }
    };
    mapping(f.rxPdos, true);
    mapping(f.txPdos, false);

    Object& types = d.record(coe::kSmCommunicationTypes, "Sync manager type", Object::kArray);
    types.dataType = kUnsigned8;
    // Sub-index n + 1 describes sync manager n, as sub-index 0 holds the count.
    for (std::size_t n = 0; n < f.syncManagers.size() && n < 32; ++n) {
        const auto sub = static_cast<std::uint8_t>(n + 1);
        ObjectDictionary::add(types, sub, {kUnsigned8, 8, access::kReadOnly, "SubIndex " + std::to_string(sub), {f.syncManagers[n].type}});
        const std::uint8_t type = f.syncManagers[n].type;
        // Sync managers 0 and 1 get no assignment object whatever their type, and neither do later
        // ones that carry no process data.
        if (n < 2 || (type != kSmOutputs && type != kSmInputs)) continue;
        const std::vector<SiiPdo>& pdos = type == kSmOutputs ? f.rxPdos : f.txPdos;
        Object& assign = d.record(static_cast<std::uint16_t>(coe::kPdoAssignment + n),
                                  type == kSmOutputs ? "RxPDO assign" : "TxPDO assign", Object::kArray, kWritableInPreOp);
        assign.dataType = kUnsigned16;
        std::uint8_t used = 0;
        std::uint8_t sub2 = 0;
        for (const SiiPdo& pdo : pdos) {
            // Every PDO of the direction may be assigned; the ones the SII puts here are.
            ++sub2;
            // Each PDO of the direction gets a slot, at first 0. The slots are what lets a master
            // assign more PDOs later, because store accepts a count only up to the highest
            // existing sub-index.
            ObjectDictionary::add(assign, sub2, {kUnsigned16, 16, kWritableInPreOp, "SubIndex " + std::to_string(sub2), le(0, 2)});
            // Fills the slots from the front. With three PDOs, the first and third on this sync
            // manager, slots 1 and 2 hold their indices and slot 3 stays 0. used cannot overtake
            // sub2, so the slot written already exists.
            if (pdo.syncManager == n) assign.entries[++used].value = le(pdo.index, 2);
        }
        // add has raised the count to the number of slots; this brings it back to the PDOs really
        // assigned, 2 in the example above.
        assign.entries[0].value[0] = used;
    }
    return d;
}

CoeServer::CoeServer(ObjectDictionary dictionary, std::size_t mailboxSize)
    : dictionary_(std::move(dictionary)), mailboxSize_(mailboxSize)
{
}

// Puts the mailbox header and the 2-byte CoE header in front of a body. The callers keep the body
// within mailboxSize_; nothing is cut here.
Bytes CoeServer::reply(std::uint16_t service, const Bytes& body)
{
    Bytes mail(mb::kHeaderSize + 2, 0);
    // The length field leaves out the mailbox header but counts the CoE header: an 8-byte SDO body
    // gives 10.
    storeLe16(&mail[mb::kLengthOffset], static_cast<std::uint16_t>(2 + body.size()));
    mail[mb::kTypeOffset] = static_cast<std::uint8_t>(mb::kTypeCoe | (counter_ << mb::kCounterShift));
    storeLe16(&mail[coe::kHeaderOffset], static_cast<std::uint16_t>(service << coe::kServiceShift));
    mail.insert(mail.end(), body.begin(), body.end());
    return mail;
}

// Refuses a mail that cannot be taken as a CoE request at all. Unlike sdoAbort it leaves a running
// transfer as it is.
Bytes CoeServer::mailError(std::uint16_t code)
{
    Bytes mail(mb::kHeaderSize + 4, 0);
    storeLe16(&mail[mb::kLengthOffset], 4);
    mail[mb::kTypeOffset] = static_cast<std::uint8_t>(mb::kTypeError | (counter_ << mb::kCounterShift));
    storeLe16(&mail[mb::kErrorServiceOffset], 0x0001);
    storeLe16(&mail[mb::kErrorCodeOffset], code);
    return mail;
}

// Every SDO failure goes through here, which also ends the running transfer, so a master has to
// start again from the first request after any abort.
Bytes CoeServer::sdoAbort(std::uint16_t index, std::uint8_t sub, std::uint32_t code)
{
    transfer_.active = false;
    Bytes body{coe::kSdoAbort, 0, 0, sub, 0, 0, 0, 0};
    storeLe16(&body[1], index);
    storeLe32(&body[4], code);
    // An abort travels as an SDO request, from either side.
    return reply(coe::kServiceSdoRequest, body);
}

// Takes one mail and returns the answers in the order they are to be sent: usually one, several
// for a fragmented object list, none for an abort from the master.
std::vector<Bytes> CoeServer::handle(const std::uint8_t* mail, std::size_t length)
{
    // Answers carry the counter of the request, as real devices do.
    counter_ = length > mb::kTypeOffset ? (mail[mb::kTypeOffset] >> mb::kCounterShift) & mb::kCounterMask : 0;
    // Must come first: the header fields are read after it, and the subtraction of the header size
    // below would wrap on a shorter mail.
    if (length < mb::kHeaderSize + 2) return {mailError(kMailSizeTooShort)};
    const std::size_t declared = loadLe16(mail + mb::kLengthOffset);
    // The declared length has to hold the CoE header and lie within what arrived. From here on it
    // alone bounds the reads, and bytes after it are ignored.
    if (declared < 2 || declared > length - mb::kHeaderSize) return {mailError(kMailSizeTooShort)};
    if ((mail[mb::kTypeOffset] & mb::kTypeMask) != mb::kTypeCoe) return {mailError(kMailUnsupportedProtocol)};
    const std::uint16_t service = loadLe16(mail + coe::kHeaderOffset) >> coe::kServiceShift;
    const std::uint8_t* c = mail + coe::kHeaderOffset;  // CoE header and what follows
    if (service == coe::kServiceSdoInfo) return information(c, declared);
    if (service != coe::kServiceSdoRequest) return {mailError(kMailServiceNotSupported)};
    // Segment requests have to fill this length too. download and downloadSegment read at fixed
    // offsets and subtract from the length on the strength of this check.
    if (declared < coe::kSdoHeaderLength) return {mailError(kMailSizeTooShort)};

    const std::uint8_t command = c[2];
    const std::uint16_t index = loadLe16(c + 3);
    const std::uint8_t sub = c[5];
    // The top three bits select the service: 0x23 is 1, a download, and 0x40 is 2, an upload. For
    // segments the bytes read above as index and sub-index mean something else, so they are not
    // passed on.
    switch (command >> 5) {
    case 0:
        return {downloadSegment(c, declared)};
    case 1:
        return {download(c, declared)};
    case 2:
        return {upload(index, sub, (command & coe::kSdoCompleteAccess) != 0)};
    case 3:
        return {uploadSegment(command)};
    case 4:  // the master gives up a transfer
        transfer_.active = false;
        // An abort is not answered, hence the empty list.
        return {};
    default:
        return {sdoAbort(index, sub, abort::kCommand)};
    }
}

// Gathers the whole value first, then picks the form of the answer by its size: within the SDO
// header for 1 to 4 bytes, after the header if it fits the mailbox, otherwise a first part with
// the rest left in transfer_ for uploadSegment.
Bytes CoeServer::upload(std::uint16_t index, std::uint8_t sub, bool complete)
{
    transfer_.active = false;
    const auto it = dictionary_.objects.find(index);
    if (it == dictionary_.objects.end()) return sdoAbort(index, sub, abort::kNoObject);
    const Object& object = it->second;
    Bytes data;
    if (complete) {
        // Complete access may start at sub-index 0 or 1 only, and a variable has no list of
        // entries to send.
        if (sub > 1 || object.code == Object::kVariable) return sdoAbort(index, sub, abort::kNoSubIndex);
        const std::uint8_t n = count(object);
        // The count is padded to two bytes; store expects the same layout in the other direction.
        if (sub == 0) data = {n, 0};
        // The test for 0 ends the loop when the count is 255: s then wraps to 0, and s <= n would
        // hold for ever.
        for (std::uint8_t s = 1; s <= n && s != 0; ++s) {
            const auto e = object.entries.find(s);
            if (e == object.entries.end()) continue;
            const Bytes value = e->second.current();
            data.insert(data.end(), value.begin(), value.end());
        }
    } else {
        const ObjectEntry* e = dictionary_.find(index, sub);
        if (e == nullptr) return sdoAbort(index, sub, abort::kNoSubIndex);
        if ((e->access & access::kReadOnly) == 0) return sdoAbort(index, sub, 0x06010001);
        data = e->current();
    }

    // A complete access answer carries the flag too.
    const std::uint8_t flag = complete ? coe::kSdoCompleteAccess : 0;
    // The two size bits can express 0 to 3 unused bytes, so an empty value cannot go this way and
    // takes the form below with size 0.
    if (!data.empty() && data.size() <= 4) {
        // Bits 2 and 3 give the unused bytes: a 2-byte value has 2 of them, so the command is
        // 0x4B.
        Bytes body{static_cast<std::uint8_t>(0x43 | flag | ((4 - data.size()) << 2)), 0, 0, sub, 0, 0, 0, 0};
        storeLe16(&body[1], index);
        std::copy(data.begin(), data.end(), body.begin() + 4);
        return reply(coe::kServiceSdoResponse, body);
    }
    // 16 bytes go to the mailbox header (6), the CoE header (2) and the SDO header (8), so a
    // mailbox of 128 carries 112 bytes of data.
    const std::size_t first = mailboxSize_ > 16 ? mailboxSize_ - 16 : 0;
    const std::size_t n = std::min(first, data.size());
    Bytes body{static_cast<std::uint8_t>(0x41 | flag), 0, 0, sub, 0, 0, 0, 0};
    storeLe16(&body[1], index);
    storeLe32(&body[4], static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < data.size()) {
        // Braced initialisers run from left to right, so the size is read before data is moved
        // away. The last member is the count already sent, those n bytes in this answer.
        transfer_ = {true, true, complete, index, sub, 0, data.size(), std::move(data), n};
    }
    return reply(coe::kServiceSdoResponse, body);
}

// Sends the next part of transfer_. With a mailbox of 128, a value of 300 bytes goes out as 112
// bytes in the first answer, then segments of 119 and 69.
Bytes CoeServer::uploadSegment(std::uint8_t command)
{
    // A segment request names no object, so without a transfer there is no index to report but 0.
    if (!transfer_.active || !transfer_.upload) return sdoAbort(0, 0, abort::kCommand);
    const std::uint8_t toggle = command & coe::kSdoSegmentToggle;
    // The toggle bit starts at 0 and changes with each segment, so a repeated or skipped request
    // shows up here.
    if (toggle != transfer_.toggle) return sdoAbort(transfer_.index, transfer_.sub, abort::kToggle);
    // A segment has only a command byte after the mailbox and CoE headers: 6 + 2 + 1 = 9.
    const std::size_t capacity = mailboxSize_ > 9 ? mailboxSize_ - 9 : 0;
    const std::size_t n = std::min(capacity, transfer_.total - transfer_.sent);
    const bool last = transfer_.sent + n == transfer_.total;
    std::uint8_t reply0 = static_cast<std::uint8_t>(toggle | (last ? coe::kSdoSegmentLast : 0));
    // A segment body is at least 8 bytes long, so a short one tells how many of its 7 data bytes
    // are unused: 3 bytes of data give 4, shifted to 0x08.
    if (n < 7) reply0 = static_cast<std::uint8_t>(reply0 | ((7 - n) << 1));
    Bytes body{reply0};
    const auto from = transfer_.data.begin() + static_cast<std::ptrdiff_t>(transfer_.sent);
    body.insert(body.end(), from, from + static_cast<std::ptrdiff_t>(n));
    body.resize(std::max<std::size_t>(body.size(), 8), 0);
    transfer_.sent += n;
    transfer_.toggle ^= coe::kSdoSegmentToggle;
    if (last) transfer_.active = false;
    return reply(coe::kServiceSdoResponse, body);
}

Bytes CoeServer::download(const std::uint8_t* c, std::size_t length)
{
    transfer_.active = false;
    const std::uint8_t command = c[2];
    const std::uint16_t index = loadLe16(c + 3);
    const std::uint8_t sub = c[5];
    const bool complete = (command & coe::kSdoCompleteAccess) != 0;
    // Turns the result of store into the answer; no error means the download is accepted so far.
    auto done = [&](std::optional<std::uint32_t> error) {
        if (error) return sdoAbort(index, sub, *error);
        Bytes body{coe::kSdoDownloadResponse, 0, 0, sub, 0, 0, 0, 0};
        storeLe16(&body[1], index);
        return reply(coe::kServiceSdoResponse, body);
    };
    if ((command & coe::kSdoExpedited) != 0) {
        // With the size indicated, bits 2 and 3 count the unused bytes: command 0x2F has 3 of them
        // and carries 1 byte. Otherwise all four count as data.
        const std::size_t size = (command & coe::kSdoSizeIndicated) != 0 ? 4 - ((command >> 2) & 3) : 4;
        return done(store(index, sub, complete, Bytes(c + 6, c + 6 + size)));
    }
    const std::size_t total = loadLe32(c + 6);
    const std::size_t chunk = length - coe::kSdoHeaderLength;
    // All the data is here, so it is stored at once; bytes beyond the announced total are ignored.
    if (chunk >= total) return done(store(index, sub, complete, Bytes(c + 10, c + 10 + total)));
    // Only the first part has come. Nothing is looked up or written until the last segment, so a
    // wrong index or size is reported then.
    transfer_ = {true, false, complete, index, sub, 0, total, Bytes(c + 10, c + 10 + chunk), 0};
    return done(std::nullopt);
}

Bytes CoeServer::downloadSegment(const std::uint8_t* c, std::size_t length)
{
    const std::uint8_t command = c[2];
    if (!transfer_.active || transfer_.upload) return sdoAbort(0, 0, abort::kCommand);
    const std::uint8_t toggle = command & coe::kSdoSegmentToggle;
    if (toggle != transfer_.toggle) return sdoAbort(transfer_.index, transfer_.sub, abort::kToggle);
    // The data follows the CoE header and the command byte. The length check in handle makes this
    // at least 7.
    std::size_t n = length - 3;
    const bool last = (command & coe::kSdoSegmentLast) != 0;
    // Only a segment of the minimum size can have unused bytes: with 4 marked as unused, 3 count.
    if (n == 7) n -= (command >> 1) & 0x07;
    // Keeps the data within the announced total, which also keeps this subtraction from wrapping
    // on the next segment.
    n = std::min(n, transfer_.total - transfer_.data.size());
    transfer_.data.insert(transfer_.data.end(), c + 3, c + 3 + n);
    transfer_.toggle ^= coe::kSdoSegmentToggle;
    if (last) {
        transfer_.active = false;
        // Stays an error unless the total has been reached exactly, so a transfer ended early
        // never gets to store.
        std::optional<std::uint32_t> error = abort::kLength;
        if (transfer_.data.size() == transfer_.total) error = store(transfer_.index, transfer_.sub, transfer_.complete, transfer_.data);
        if (error) return sdoAbort(transfer_.index, transfer_.sub, *error);
    }
    // The answer repeats the toggle bit received, while transfer_ already holds the one expected
    // next.
    return reply(coe::kServiceSdoResponse, {static_cast<std::uint8_t>(coe::kSdoSegmentDownloadResponse | toggle), 0, 0, 0, 0, 0, 0, 0});
}

// Writes one entry, or all of an object with complete access. Returns nothing on success and
// otherwise the abort code to send.
std::optional<std::uint32_t> CoeServer::store(std::uint16_t index, std::uint8_t sub, bool complete, const Bytes& data)
{
    const auto it = dictionary_.objects.find(index);
    if (it == dictionary_.objects.end()) return abort::kNoObject;
    Object& object = it->second;
    auto assign = [&](std::uint8_t s, const Bytes& value) -> std::optional<std::uint32_t> {
        const auto e = object.entries.find(s);
        if (e == object.entries.end()) return abort::kNoSubIndex;
        ObjectEntry& entry = e->second;
        if ((entry.access & access::kWriteMask) == 0) return abort::kReadOnly;
        // A string takes any length and its bit length follows. The cap of 0x1FFF bytes makes that
        // 65528 bits at most, which still fits 16 bits.
        if (isString(entry.dataType)) {
            entry.value = value;
            entry.bitLength = static_cast<std::uint16_t>(8 * std::min<std::size_t>(value.size(), 0x1FFF));
            return std::nullopt;
        }
        if (value.size() != entrySize(entry)) return abort::kLength;
        // The count may shrink and grow again, but not beyond the highest sub-index there is: an
        // assignment with three slots takes 0 to 3.
        if (s == 0 && object.code != Object::kVariable && value[0] > object.entries.rbegin()->first) return abort::kValueTooHigh;
        entry.value = value;
        return std::nullopt;
    };
    if (!complete) return assign(sub, data);
    if (object.code == Object::kVariable || sub > 1) return abort::kNoSubIndex;

    // Complete access: sub-index 0 (padded to 16 bits) unless starting at 1,
    // then the entries one after the other.
    std::size_t at = 0;
    // A transfer starting at sub-index 1 brings no count, so the stored one says how many entries
    // to expect.
    std::uint8_t n = count(object);
    if (sub == 0) {
        if (data.size() < 2) return abort::kLength;
        n = data[0];
        if (n > object.entries.rbegin()->first) return abort::kValueTooHigh;
        at = 2;
    }
    // All parts are cut out before any is written, so that a wrong total length is found while the
    // object is still unchanged.
    std::map<std::uint8_t, Bytes> values;
    for (std::uint8_t s = 1; s <= n && s != 0; ++s) {
        const auto e = object.entries.find(s);
        if (e == object.entries.end()) return abort::kNoSubIndex;
        const std::size_t size = entrySize(e->second);
        // at never passes the end of data, because each step is checked first, so the subtraction
        // cannot wrap.
        if (data.size() - at < size) return abort::kLength;
        values[s] = Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    // Nothing may be left over: a count of 2 with 16-bit entries needs exactly 2 + 2 * 2 = 6
    // bytes.
    if (at != data.size()) return abort::kLength;
    for (auto& [s, value] : values) {
        if (auto error = assign(s, value)) return error;
    }
    // The count follows its entries, so it does not announce new ones before they are written.
    if (sub == 0) {
        if (auto error = assign(0, {n})) return error;
    }
    return std::nullopt;
}

// Answers questions about the dictionary itself. Only the object list can take several mails;
// descriptions shorten the name instead.
std::vector<Bytes> CoeServer::information(const std::uint8_t* c, std::size_t length)
{
    auto answer = [&](std::uint8_t opcode, std::uint16_t fragmentsLeft, const Bytes& data) {
        Bytes body{static_cast<std::uint8_t>(opcode | (fragmentsLeft > 0 ? coe::kInfoIncomplete : 0)), 0, 0, 0};
        storeLe16(&body[2], fragmentsLeft);
        body.insert(body.end(), data.begin(), data.end());
        return reply(coe::kServiceSdoInfo, body);
    };
    auto error = [&](std::uint32_t code) { return std::vector<Bytes>{answer(coe::kInfoError, 0, le(code, 4))}; };
    // The CoE header takes 2 bytes and the SDO information header 4.
    if (length < 6) return {mailError(kMailSizeTooShort)};
    const std::uint8_t opcode = c[2] & coe::kInfoOpcodeMask;
    const std::uint8_t* data = c + 6;
    const std::size_t dataLength = length - 6;
    // Room for data in one answer after the CoE and SDO-information headers.
    const std::size_t room = mailboxSize_ > mb::kHeaderSize + 6 ? mailboxSize_ - mb::kHeaderSize - 6 : 0;

    if (opcode == coe::kInfoGetOdListRequest) {
        if (dataLength < 2) return error(abort::kGeneral);
        const std::uint16_t listType = loadLe16(data);
        Bytes list;
        put16(list, listType);
        auto has = [](const Object& o, std::uint16_t bit) {
            return std::any_of(o.entries.begin(), o.entries.end(), [bit](const auto& e) { return (e.second.access & bit) != 0; });
        };
        std::uint16_t counts[5] = {};
        for (const auto& [index, object] : dictionary_.objects) {
            // Position i belongs to list type i + 1: all objects, those mappable in RxPDOs, those
            // mappable in TxPDOs. Types 4 and 5 are valid but have no members here.
            const bool selected[5] = {true, has(object, access::kRxMappable), has(object, access::kTxMappable), false, false};
            for (int i = 0; i < 5; ++i) counts[i] = static_cast<std::uint16_t>(counts[i] + selected[i]);
            if (listType >= 1 && listType <= 5 && selected[listType - 1]) put16(list, index);
        }
        // Type 0 asks for the lengths of the five lists instead of a list, so the answer is 2 + 5
        // * 2 = 12 bytes.
        if (listType == 0) {
            for (std::uint16_t n : counts) put16(list, n);
        } else if (listType > 5) {
            return error(abort::kGeneral);
        }
        // An even step keeps the two bytes of an index in the same fragment.
        const std::size_t step = room & ~std::size_t{1};
        if (step == 0) return error(abort::kGeneral);
        std::vector<Bytes> answers;
        // Rounds up. With a mailbox of 128 a step is 116 bytes, so 100 indices and the list type,
        // 202 bytes, go out as 116 and 86, with 1 and 0 fragments left. The list type is in the
        // first fragment only.
        const std::size_t fragments = (list.size() + step - 1) / step;
        for (std::size_t f = 0; f < fragments; ++f) {
            const auto from = list.begin() + static_cast<std::ptrdiff_t>(f * step);
            const auto to = list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), (f + 1) * step));
            answers.push_back(answer(coe::kInfoGetOdListResponse, static_cast<std::uint16_t>(fragments - f - 1), Bytes(from, to)));
        }
        return answers;
    }
    if (opcode == coe::kInfoGetOdRequest) {
        if (dataLength < 2) return error(abort::kGeneral);
        const std::uint16_t index = loadLe16(data);
        const auto it = dictionary_.objects.find(index);
        if (it == dictionary_.objects.end()) return error(abort::kNoObject);
        const Object& o = it->second;
        Bytes out;
        put16(out, index);
        put16(out, o.dataType);
        // The highest sub-index that exists, not the count, which is lower when an assignment has
        // free slots.
        out.push_back(o.code == Object::kVariable ? 0 : o.entries.rbegin()->first);
        out.push_back(o.code);
        // The name gets the room the fixed fields leave: 116 - 6 = 110 characters with a mailbox
        // of 128. The inner minimum keeps the subtraction from wrapping when the room is smaller
        // than those fields.
        out.insert(out.end(), o.name.begin(), o.name.begin() + static_cast<std::ptrdiff_t>(std::min(o.name.size(), room - std::min(room, out.size()))));
        return {answer(coe::kInfoGetOdResponse, 0, out)};
    }
    if (opcode == coe::kInfoGetOeRequest) {
        if (dataLength < 4) return error(abort::kGeneral);
        const std::uint16_t index = loadLe16(data);
        const std::uint8_t sub = data[2];
        // Looked up separately because find does not tell a missing object from a missing
        // sub-index.
        if (dictionary_.objects.count(index) == 0) return error(abort::kNoObject);
        const ObjectEntry* e = dictionary_.find(index, sub);
        if (e == nullptr) return error(abort::kNoSubIndex);
        Bytes out;
        put16(out, index);
        out.push_back(sub);
        out.push_back(data[3] & 0x07);  // only access rights, category and mapping are given
        put16(out, e->dataType);
        put16(out, e->bitLength);
        put16(out, e->access);
        out.insert(out.end(), e->name.begin(), e->name.begin() + static_cast<std::ptrdiff_t>(std::min(e->name.size(), room - std::min(room, out.size()))));
        return {answer(coe::kInfoGetOeResponse, 0, out)};
    }
    return error(abort::kCommand);
}

}  // namespace ecsim
