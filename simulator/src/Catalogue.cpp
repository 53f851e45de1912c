/*
 * Builds ready-made device models by name. A table pairs each name with a builder that fills in
 * SII fields, ESC properties and a process behaviour; small helpers supply the parts that models
 * share. Callers can list the names, get a fresh model to adjust, or get a finished device spec
 * with its SII image built. Within a model, sync-manager lengths, PDO bit sums and the
 * sync-manager number in each PDO must agree, since the transition check and the process data
 * depend on them.
 */
#include "ecsim/Catalogue.hpp"

#include <ecprotocol/Protocol.hpp>

#include "CoeDataTypes.hpp"

#include <functional>
#include <stdexcept>
#include <utility>

namespace ecsim {

namespace {

namespace mb = ecprotocol::mailbox;

constexpr std::uint32_t kVendor = 0x00000E1A;
using namespace coetype;

constexpr std::uint8_t kControlOutputs = 0x64;  // buffered, written by the master, watchdog
constexpr std::uint8_t kControlInputs = 0x20;   // buffered, read by the master

// Index 0 marks padding: it takes up bits in the sync manager but has no object and gets no value.
SiiPdoEntry gap(std::uint8_t bits) { return {0, 0, bits, 0, {}}; }

// One PDO per channel, each a single bit.
std::vector<SiiPdo> bitChannels(unsigned channels, std::uint16_t pdoBase, std::uint16_t objectBase, std::uint8_t sm,
                                const std::string& what)
{
    std::vector<SiiPdo> pdos;
    for (unsigned i = 0; i < channels; ++i) {
        const std::string channel = "Channel " + std::to_string(i + 1);
        // PDO indices go up by 1 and object indices by 0x10, so input channel 3 is PDO 0x1A02 with
        // object 0x6020, subindex 1.
        pdos.push_back({static_cast<std::uint16_t>(pdoBase + i), sm, what + " " + channel,
                        {{static_cast<std::uint16_t>(objectBase + 0x10 * i), 1, 1, kBoolean, what}}});
    }
    return pdos;
}

SiiFields base(const std::string& name, std::uint32_t product)
{
    SiiFields f;
    f.name = name;
    f.identity = {kVendor, product, 0x00010000, 0};
    return f;
}

// Replaces the sync-manager list with the mailbox pair, so call it before adding process-data
// areas. Those then become numbers 2 and up, which the PDOs must name.
void withCoeMailbox(SiiFields& f, std::uint16_t protocols = mb::kProtocolCoe)
{
    // The two areas adjoin, 0x1000 to 0x107F and 0x1080 to 0x10FF, and must match the sync
    // managers below. Models place process data from 0x1100 on.
    f.receive = {0x1000, 128};
    f.send = {0x1080, 128};
    f.mailboxProtocols = protocols;
    f.syncManagers = {{0x1000, 128, 0x26, 1, kSmMailboxOut}, {0x1080, 128, 0x22, 1, kSmMailboxIn}};
}

// A terminal without a mailbox, whose process data sits in sync manager 0. The area is one byte
// long and so holds up to 8 channels; a ninth would need 2 bytes here.
CatalogueModel bitTerminal(const std::string& name, std::uint32_t product, unsigned channels, bool outputs)
{
    CatalogueModel m;
    m.sii = base(name, product);
    m.esc = EscConfig{};
    m.esc.dc = false;
    m.esc.eeprom8Byte = false;
    m.esc.fmmuCount = 3;
    m.esc.smCount = 4;
    m.esc.ramKiB = 1;
    if (outputs) {
        m.sii.syncManagers = {{0x0F00, 1, 0x44, 1, kSmOutputs}};
        m.sii.fmmus = {kFmmuOutputs};
        m.sii.rxPdos = bitChannels(channels, 0x1600, 0x7000, 0, "Output");
    } else {
        m.sii.syncManagers = {{0x1000, 1, 0x00, 1, kSmInputs}};
        m.sii.fmmus = {kFmmuInputs};
        m.sii.txPdos = bitChannels(channels, 0x1A00, 0x6000, 0, "Input");
        // Only inputs are given a behaviour. The loopback would not work here, as it looks for
        // areas from sync manager 2 on.
        m.process = ProcessBehaviour::Counter;
    }
    return m;
}

using Builder = std::function<CatalogueModel()>;

// The table is built on the first call and then shared, but it holds builders rather than models,
// so each lookup makes a new model that the caller may change. Its order is the order of
// catalogueNames().
const std::vector<std::pair<std::string, Builder>>& models()
{
    static const std::vector<std::pair<std::string, Builder>> table = {
        {"coupler", [] {
             CatalogueModel m;
             // No process data and no mailbox: the device just takes its place in the line.
             m.sii = base("Coupler", 0x00000100);
             m.esc.portDescriptor = 0x3F;
             return m;
         }},
        {"digital-input-8", [] { return bitTerminal("Digital inputs 8", 0x00010008, 8, false); }},
        {"digital-input-4", [] { return bitTerminal("Digital inputs 4", 0x00010004, 4, false); }},
        {"digital-output-8", [] { return bitTerminal("Digital outputs 8", 0x00020008, 8, true); }},
        {"digital-output-2", [] { return bitTerminal("Digital outputs 2", 0x00020002, 2, true); }},
        {"analog-input-2", [] {
             CatalogueModel m;
             m.sii = base("Analog inputs 2", 0x00030002);
             withCoeMailbox(m.sii);
             // An empty, disabled output area. It keeps inputs at sync manager 3, the number the
             // PDOs below use.
             m.sii.syncManagers.push_back({0x1100, 0, kControlOutputs, 0, kSmOutputs});
             // 8 bytes: two channels of 1 + 1 + 14 + 16 = 32 bits.
             m.sii.syncManagers.push_back({0x1180, 8, kControlInputs, 1, kSmInputs});
             m.sii.fmmus = {kFmmuOutputs, kFmmuInputs, kFmmuMailboxStatus};
             for (std::uint16_t i = 0; i < 2; ++i) {
                 const auto object = static_cast<std::uint16_t>(0x6000 + 0x10 * i);
                 m.sii.txPdos.push_back({static_cast<std::uint16_t>(0x1A00 + i), 3, "AI Channel " + std::to_string(i + 1),
                                         {{object, 1, 1, kBoolean, "Underrange"},
                                          {object, 2, 1, kBoolean, "Overrange"},
                                          gap(14),
                                          {object, 0x11, 16, kInteger16, "Value"}}});
             }
             m.process = ProcessBehaviour::Counter;
             return m;
         }},
        {"drive", [] {
             CatalogueModel m;
             m.sii = base("Servo drive", 0x00040001);
             withCoeMailbox(m.sii);
             // 12 bytes for both output PDOs: 16 + 32 + 32 + 16 = 96 bits.
             m.sii.syncManagers.push_back({0x1100, 12, kControlOutputs, 1, kSmOutputs});
             // 18 bytes for the three input PDOs: 48 + 32 + 64 = 144 bits.
             m.sii.syncManagers.push_back({0x1180, 18, kControlInputs, 1, kSmInputs});
             m.sii.fmmus = {kFmmuOutputs, kFmmuInputs, kFmmuMailboxStatus};
             m.sii.rxPdos = {{0x1600, 2, "Outputs",
                              {{0x6040, 0, 16, kUnsigned16, "Controlword"}, {0x607A, 0, 32, kInteger32, "Target position"}}},
                             {0x1601, 2, "Velocity outputs",
                              {{0x60FF, 0, 32, kInteger32, "Target velocity"}, {0x6071, 0, 16, kInteger16, "Target torque"}}}};
             m.sii.txPdos = {{0x1A00, 3, "Inputs",
                              {{0x6041, 0, 16, kUnsigned16, "Statusword"}, {0x6064, 0, 32, kInteger32, "Position actual value"}}},
                             {0x1A01, 3, "Velocity inputs", {{0x606C, 0, 32, kReal32, "Velocity actual value"}}},
                             {0x1A02, 3, "Time stamp", {{0x2000, 1, 64, kUnsigned64, "Time stamp"}}}};
             // The loopback copies raw bytes by position: the controlword comes back as the
             // statusword and the target position as the actual one. The integer target velocity
             // lands unconverted in a real-valued entry, and the last 6 bytes of the time stamp
             // are not written.
             m.process = ProcessBehaviour::Loopback;
             return m;
         }},
        {"io-module", [] {
             CatalogueModel m;
             m.sii = base("IO module", 0x00050001);
             // A mailbox without CoE, so no CoE server is installed and the PDO sizes are taken
             // from the SII.
             withCoeMailbox(m.sii, mb::kProtocolEoe);
             m.sii.syncManagers.push_back({0x1100, 2, kControlOutputs, 1, kSmOutputs});
             m.sii.syncManagers.push_back({0x1180, 2, kControlInputs, 1, kSmInputs});
             m.sii.fmmus = {kFmmuOutputs, kFmmuInputs};
             m.sii.rxPdos = {{0x1600, 2, "Outputs", {{0x7000, 1, 16, kUnsigned16, "Output word"}}}};
             m.sii.txPdos = {{0x1A00, 3, "Inputs", {{0x6000, 1, 16, kUnsigned16, "Input word"}}}};
             m.process = ProcessBehaviour::Loopback;
             return m;
         }},
        {"encoder", [] {
             CatalogueModel m;
             m.sii = base("Encoder", 0x00060001);
             m.esc.dc = false;
             // Without a mailbox the inputs use sync manager 0; 4 bytes hold the single 32-bit
             // counter.
             m.sii.syncManagers = {{0x1000, 4, kControlInputs, 1, kSmInputs}};
             m.sii.fmmus = {kFmmuInputs};
             m.sii.txPdos = {{0x1A00, 0, "Counter", {{0x6000, 0x11, 32, kUnsigned32, "Counter value"}}}};
             m.process = ProcessBehaviour::Counter;
             return m;
         }},
        {"two-input-sms", [] {
             CatalogueModel m;
             m.sii = base("Two input areas", 0x00070001);
             withCoeMailbox(m.sii);
             m.sii.syncManagers.push_back({0x1100, 2, kControlOutputs, 1, kSmOutputs});
             m.sii.syncManagers.push_back({0x1180, 2, kControlInputs, 1, kSmInputs});
             // A second input area with its own PDO. The loopback fills only the first one, so
             // this area does not follow the outputs.
             m.sii.syncManagers.push_back({0x1200, 4, kControlInputs, 1, kSmInputs});
             m.sii.fmmus = {kFmmuOutputs, kFmmuInputs, kFmmuInputs};
             m.sii.rxPdos = {{0x1600, 2, "Outputs", {{0x7000, 1, 16, kUnsigned16, "Output word"}}}};
             m.sii.txPdos = {{0x1A00, 3, "Inputs", {{0x6000, 1, 16, kUnsigned16, "Input word"}}},
                             {0x1A01, 4, "More inputs", {{0x6010, 1, 32, kUnsigned32, "Input double word"}}}};
             m.process = ProcessBehaviour::Loopback;
             return m;
         }},
        {"no-name", [] {
             CatalogueModel m = bitTerminal("", 0x00080002, 2, false);
             return m;
         }},
        {"line-outputs", [] {
             CatalogueModel m = bitTerminal("Outputs", 0x00010002, 2, true);
             // Two unused entries move the outputs to sync manager 2. The PDOs were built for
             // number 0 and have to be moved along.
             m.sii.syncManagers = {{}, {}, {0x0F00, 1, 0x44, 1, kSmOutputs}};
             for (SiiPdo& pdo : m.sii.rxPdos) pdo.syncManager = 2;
             // Pads the 2 channel bits to a full byte.
             m.sii.rxPdos.back().entries.push_back(gap(6));
             return m;
         }},
        {"line-inputs", [] {
             CatalogueModel m = bitTerminal("Inputs", 0x00010001, 1, false);
             m.esc.dc = true;
             // 3 bytes: 1 channel bit, 7 bits of padding and the 16-bit counter, which therefore
             // starts at byte 1.
             m.sii.syncManagers = {{}, {}, {}, {0x1000, 3, 0x00, 1, kSmInputs}};
             m.sii.txPdos[0].syncManager = 3;
             m.sii.txPdos[0].entries.push_back(gap(7));
             m.sii.txPdos.push_back({0x1A01, 3, "Counter", {{0x6010, 1, 16, kUnsigned16, "Counter"}}});
             return m;
         }},
    };
    return table;
}

}  // namespace

std::vector<std::string> catalogueNames()
{
    std::vector<std::string> names;
    for (const auto& [name, builder] : models()) names.push_back(name);
    return names;
}

// Runs only the matching builder. An unknown name gives an empty result here, while
// catalogueDevice() throws.
std::optional<CatalogueModel> catalogueModel(const std::string& name)
{
    for (const auto& [key, builder] : models()) {
        if (key == name) return builder();
    }
    return std::nullopt;
}

DeviceSpec catalogueDevice(const std::string& name)
{
    const std::optional<CatalogueModel> model = catalogueModel(name);
    if (!model) throw std::invalid_argument("unknown device model \"" + name + "\"");
    DeviceSpec spec;
    // Name and identity go into both the spec and the image, from the same model, so the two
    // agree. The ESC properties and the behaviour are carried by the spec alone.
    spec.name = model->sii.name;
    spec.identity = model->sii.identity;
    spec.esc = model->esc;
    spec.behaviour.process = model->process;
    spec.sii = buildSiiImage(model->sii);
    return spec;
}

}  // namespace ecsim
