/*
 * Turns a JSON description of a simulated segment into device specifications and a list of faults.
 * loadSegmentDescription reads the file and hands its text and directory to
 * parseSegmentDescription, which parses the devices in order and then the faults. parseDevice
 * works in layers: a catalogue model comes first, and the description's own members override it.
 * The SII image is either read from a file or built from those fields, and in both cases its
 * identity is made to agree with the specification's. parseDescription and loadDescription go the
 * same way but return the devices alone.
 */
#include "ecsim/Description.hpp"

#include "DescriptionReader.hpp"
#include "ecsim/Catalogue.hpp"
#include "ecsim/FaultSchedule.hpp"
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <json/json.h>
#include <quelto/utils/core/OneLine.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>

namespace ecsim {

using detail::Reader;

namespace {

// The EEPROM's word addresses are 16 bits wide: 64 Ki words.
constexpr std::size_t kMaxSiiBytes = 2 * 0x10000;
// 16 MiB. The error text in loadSegmentDescription names this figure, so the two change together.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{16} << 20;

// A file's bytes, nothing when it cannot be read (a directory included).
// Reads at most one byte beyond `limit`, so that a longer file, or a device
// without end, shows at once.
std::optional<std::string> readBounded(const std::filesystem::path& path, std::size_t limit)
{
    std::error_code ignored;
    // Opening a directory as a stream can succeed on some platforms, hence the separate test. With
    // an error code it does not throw, and a path that does not exist goes on to fail at the open.
    if (std::filesystem::is_directory(path, ignored)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    while (bytes.size() <= limit && in) {
        // The loop condition keeps the size at or below the limit, so at least one byte is asked
        // for and nothing wraps. With a limit of 131072 the reads are 65536, 65536 and 1.
        in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit + 1 - bytes.size())));
        // The last read usually falls short and sets the fail state, which ends the loop, but its
        // bytes still count.
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The names are compared exactly, upper and lower case included. 0 means unknown, which the caller
// reports.
std::uint16_t protocolBit(const std::string& name)
{
    namespace mb = ecprotocol::mailbox;
    static const std::pair<const char*, std::uint16_t> table[] = {
        {"AoE", mb::kProtocolAoe}, {"EoE", mb::kProtocolEoe}, {"CoE", mb::kProtocolCoe},
        {"FoE", mb::kProtocolFoe}, {"SoE", mb::kProtocolSoe}, {"VoE", mb::kProtocolVoe},
    };
    for (const auto& [text, bit] : table) {
        if (name == text) return bit;
    }
    return 0;
}

// Builds one device; where is its place in the JSON, such as devices[0], and goes into the
// messages. The code after each check uses the value without testing it again, so it depends on
// Reader::fail not returning.
DeviceSpec parseDevice(const Reader& r, const Json::Value& d, const std::string& where,
                       const std::filesystem::path& base)
{
    if (!d.isObject()) r.fail(where, "an object is expected");
    DeviceSpec spec;
    std::optional<CatalogueModel> model;
    if (d.isMember("model")) {
        // A model that is not a text leaves this empty and ends in the same error as an unknown
        // name.
        if (d["model"].isString()) model = catalogueModel(d["model"].asString());
        if (!model) r.fail(where + ".model", "unknown device model (one of the catalogue's names)");
        // Copied before the other members are read, so that they can replace single values of the
        // model.
        spec.name = model->sii.name;
        spec.identity = model->sii.identity;
        spec.esc = model->esc;
        spec.behaviour.process = model->process;
    }
    if (d.isMember("name")) {
        if (!d["name"].isString()) r.fail(where + ".name", "a text is expected");
        spec.name = d["name"].asString();
    }
    bool haveIdentity = false;
    if (d.isMember("identity")) {
        const Json::Value& id = r.object(d, "identity", where);
        const std::string w = where + ".identity";
        r.optional(id, "vendor", w, spec.identity.vendor);
        r.optional(id, "product", w, spec.identity.product);
        r.optional(id, "revision", w, spec.identity.revision);
        r.optional(id, "serial", w, spec.identity.serial);
        haveIdentity = true;
    }

    // JSON null stands for an absent member, so the isObject tests below skip it without a
    // separate flag.
    const Json::Value& sii = d.isMember("sii") ? r.object(d, "sii", where) : Json::Value::nullSingleton();
    const std::string siiWhere = where + ".sii";
    if (sii.isObject() && sii.isMember("file")) {
        if (!sii["file"].isString()) r.fail(siiWhere + ".file", "a path is expected");
        // A relative path starts at the description's directory; an absolute one replaces it.
        const std::filesystem::path file = base / sii["file"].asString();
        const auto image = readBounded(file, kMaxSiiBytes);
        if (!image || image->empty()) r.fail(siiWhere + ".file", "cannot read the SII image " + file.string());
        spec.sii.assign(image->begin(), image->end());
        // readBounded stops one byte beyond the limit, so this is how a file that is too large
        // shows up.
        if (spec.sii.size() > kMaxSiiBytes) {
            r.fail(siiWhere + ".file", file.string() + " is larger than an SII image can be (128 KiB)");
        }
        // The category start is a word address, hence the factor 2. The check stands before the
        // identity is read from the image or written to it.
        if (spec.sii.size() < 2 * ecprotocol::sii::kCategoryStart) {
            r.fail(siiWhere + ".file", file.string() + " is too short for an SII image");
        }
        // An identity in the description wins and is written into the image; otherwise the image
        // supplies it. Once the description has the member, numbers it leaves out are not looked
        // up in the image.
        if (haveIdentity) {
            setSiiIdentity(spec.sii, spec.identity);
        } else {
            spec.identity = siiIdentity(spec.sii);
        }
    } else {
        SiiFields fields = model ? model->sii : SiiFields{};
        if (model && !haveIdentity) spec.identity = fields.identity;
        // The image is built from the final name and identity, after the overrides, so that it
        // says the same as spec.
        fields.identity = spec.identity;
        fields.name = spec.name;
        if (sii.isObject()) {
            r.optional(sii, "alias", siiWhere, fields.alias);
            r.optional(sii, "pdiControl", siiWhere, fields.pdiControl);
            r.optional(sii, "size", siiWhere, fields.sizeBytes);
            // Checks the value in force, whether or not the description sets it: 2048 passes, 300
            // is no multiple of 128.
            if (fields.sizeBytes < 256 || fields.sizeBytes > 131072 || fields.sizeBytes % 128 != 0) {
                r.fail(siiWhere + ".size", "a multiple of 128 from 256 to 131072 is expected");
            }
            if (sii.isMember("mailbox")) {
                const Json::Value& mb = r.object(sii, "mailbox", siiWhere);
                const std::string w = siiWhere + ".mailbox";
                // The key picks both the JSON member and the mailbox area it fills, so the two
                // directions share one body.
                for (auto [key, area] : {std::pair{"receive", &fields.receive}, std::pair{"send", &fields.send}}) {
                    const Json::Value& a = r.object(mb, key, w);
                    r.optional(a, "offset", w + "." + key, area->offset);
                    r.optional(a, "size", w + "." + key, area->size);
                }
                if (mb.isMember("protocols")) {
                    if (!mb["protocols"].isArray()) r.fail(w + ".protocols", "a list of names is expected");
                    for (const Json::Value& p : mb["protocols"]) {
                        const std::uint16_t bit = p.isString() ? protocolBit(p.asString()) : 0;
                        if (bit == 0) r.fail(w + ".protocols", "unknown mailbox protocol (AoE, EoE, CoE, FoE, SoE, VoE)");
                        // The bits are added to those the model brings, so a list can extend its
                        // protocols but not remove any.
                        fields.mailboxProtocols |= bit;
                    }
                }
            }
        }
        // Turns a failure to build the image into a description error that names the place in the
        // JSON.
        try {
            spec.sii = buildSiiImage(fields);
        } catch (const std::exception& e) {
            r.fail(siiWhere, e.what());
        }
    }

    if (d.isMember("esc")) {
        const Json::Value& e = r.object(d, "esc", where);
        const std::string w = where + ".esc";
        EscConfig& esc = spec.esc;
        r.optional(e, "type", w, esc.type);
        r.optional(e, "revision", w, esc.revision);
        r.optional(e, "build", w, esc.build);
        r.optional(e, "fmmus", w, esc.fmmuCount);
        r.optional(e, "syncManagers", w, esc.smCount);
        r.optional(e, "ramKiB", w, esc.ramKiB);
        r.optional(e, "ports", w, esc.portDescriptor);
        r.optional(e, "features", w, esc.features);
        r.optional(e, "eepromStatusFlags", w, esc.eepromStatusFlags);
        r.flag(e, "dc", w, esc.dc);
        r.flag(e, "eeprom8Byte", w, esc.eeprom8Byte);
        // Checked after all members are read, so values that come from the model are covered too.
        if (esc.fmmuCount > 16 || esc.smCount > 16) r.fail(w, "at most 16 FMMUs and 16 sync managers");
    }

    if (d.isMember("behaviour")) {
        const Json::Value& b = r.object(d, "behaviour", where);
        const std::string w = where + ".behaviour";
        DeviceBehaviour& behaviour = spec.behaviour;
        r.optional(b, "stateDelayFrames", w, behaviour.stateDelayFrames);
        std::uint32_t delayMs = 0;
        r.optional(b, "stateDelayMs", w, delayMs);
        behaviour.stateDelay = std::chrono::milliseconds(delayMs);
        r.flag(b, "bootstrap", w, behaviour.bootstrap);
        r.optional(b, "eepromBusyReads", w, behaviour.eepromBusyReads);
        if (b.isMember("process")) {
            static const std::pair<const char*, ProcessBehaviour> kinds[] = {
                {"none", ProcessBehaviour::None}, {"loopback", ProcessBehaviour::Loopback}, {"counter", ProcessBehaviour::Counter}};
            // A value that is not a text matches none of the kinds and ends in the error below.
            const std::string kind = b["process"].isString() ? b["process"].asString() : std::string();
            const auto it = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return kind == k.first; });
            if (it == std::end(kinds)) r.fail(w + ".process", "\"none\", \"loopback\" or \"counter\" is expected");
            behaviour.process = it->second;
        }
        if (b.isMember("refuse")) {
            if (!b["refuse"].isArray()) r.fail(w + ".refuse", "a list is expected");
            for (Json::ArrayIndex i = 0; i < b["refuse"].size(); ++i) {
                const Json::Value& item = b["refuse"][i];
                const std::string iw = w + ".refuse[" + std::to_string(i) + "]";
                if (!item.isObject() || !item["state"].isString()) r.fail(iw, "an object with \"state\" is expected");
                AlRefusal refusal;
                refusal.requested = stateFromName(item["state"].asString());
                if (refusal.requested == 0) r.fail(iw + ".state", "unknown state \"" + item["state"].asString() + "\"");
                // Preset for a refusal that gives no code of its own.
                refusal.code = 0x0011;
                r.optional(item, "code", iw, refusal.code);
                std::uint32_t times = 0;
                r.optional(item, "times", iw, times);
                // 0, which is also the preset, becomes -1. Larger numbers are capped at 2^30, so
                // the conversion to int stays in range.
                refusal.times = times == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(times, 1u << 30));
                behaviour.refusals.push_back(refusal);
            }
        }
    }
    return spec;
}

}  // namespace

// Ignores case, hyphens, spaces and underscores: "Pre-Op", "PRE_OP" and "preop" are the same
// state. Gives 0 for anything else, which parseDevice treats as an error.
std::uint16_t stateFromName(const std::string& name)
{
    namespace al = ecprotocol::al;
    std::string key;
    for (char c : name) {
        // tolower is undefined for negative values, which a plain char can have, hence the detour
        // through unsigned char.
        if (c != '-' && c != ' ' && c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (key == "init") return al::kInit;
    if (key == "preop") return al::kPreOp;
    if (key == "safeop") return al::kSafeOp;
    if (key == "op") return al::kOp;
    if (key == "boot") return al::kBoot;
    return 0;
}

SegmentDescription parseSegmentDescription(const std::string& text, const std::string& baseDirectory,
                                           const std::string& origin)
{
    const Reader r(origin);
    Json::CharReaderBuilder builder;
    // Strict on purpose of clear errors: comments, text after the top-level value and repeated
    // keys are refused. Without the last setting a repeated key would silently replace the earlier
    // value.
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& error) {  // nesting beyond the reader's stack limit
        errors = error.what();
    }
    // The parser's report can span several lines, and the message is kept to one.
    if (!parsed) throw DescriptionError(origin + ": not valid JSON: " + quelto::utils::core::oneLine(errors));
    // The object test has to come first, as JsonCpp throws when a list or a number is indexed by
    // name.
    if (!root.isObject() || !root["devices"].isArray()) r.fail("top level", "an object with a \"devices\" list is expected");
    const Json::Value& devices = root["devices"];
    SegmentDescription description;
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        description.devices.push_back(parseDevice(r, devices[i], "devices[" + std::to_string(i) + "]", baseDirectory));
    }
    // Parsed last because it needs the number of devices.
    if (root.isMember("faults")) description.faults = detail::parseFaults(r, root["faults"], description.devices.size());
    return description;
}

SegmentDescription loadSegmentDescription(const std::string& path)
{
    const auto text = readBounded(path, kMaxDescriptionBytes);
    if (!text) throw DescriptionError(path + ": cannot read the segment description");
    if (text->size() > kMaxDescriptionBytes)
        throw DescriptionError(path + ": larger than a segment description can be (16 MiB)");
    // For lab/segment.json this is lab, where relative SII paths then start. A bare file name
    // gives an empty base, so they start at the working directory.
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    return parseSegmentDescription(*text, base.string(), path);
}

std::vector<DeviceSpec> parseDescription(const std::string& text, const std::string& baseDirectory,
                                         const std::string& origin)
{
    return parseSegmentDescription(text, baseDirectory, origin).devices;
}

// The faults are still parsed on this way and then dropped.
std::vector<DeviceSpec> loadDescription(const std::string& path)
{
    return loadSegmentDescription(path).devices;
}

}  // namespace ecsim
