#pragma once

// Plain EtherCAT protocol definitions: frame and datagram layout, commands,
// ESC register addresses, AL states, EEPROM interface, SII layout, mailbox and
// CoE message layout. Shared by the master library and the simulated segment.

#include <cstddef>
#include <cstdint>

namespace ecprotocol {

// ---------------------------------------------------------------- Ethernet --

inline constexpr std::uint16_t kEtherType = 0x88A4;
inline constexpr std::size_t kEthernetHeaderSize = 14;
inline constexpr std::size_t kEthernetTypeOffset = 12;
inline constexpr std::size_t kMaxFrameSize = 1518;
inline constexpr std::size_t kMinFrameSize = 60;  // without the frame check sequence

// Source MAC addresses of the master's primary and secondary port; frames are
// sent to the broadcast address.
inline constexpr std::uint8_t kPrimaryMac[6] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
inline constexpr std::uint8_t kSecondaryMac[6] = {0x04, 0x04, 0x04, 0x04, 0x04, 0x04};
inline constexpr std::uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---------------------------------------------------------- EtherCAT frame --

// After the Ethernet header: one 16-bit word, bits 0-10 the length of the
// datagrams that follow, bits 12-15 the type (1 = datagrams).
inline constexpr std::size_t kFrameHeaderSize = 2;
inline constexpr std::uint16_t kFrameLengthMask = 0x07FF;
inline constexpr std::uint16_t kFrameTypeMask = 0xF000;
inline constexpr std::uint16_t kFrameTypeDatagrams = 0x1000;

// Datagram: 10-byte header, data, 16-bit working counter.
namespace datagram {
inline constexpr std::size_t kCommandOffset = 0;
inline constexpr std::size_t kIndexOffset = 1;
inline constexpr std::size_t kAddressOffset = 2;   // ADP (16 bits) then ADO (16 bits), or a 32-bit logical address
inline constexpr std::size_t kAdpOffset = 2;
inline constexpr std::size_t kAdoOffset = 4;
inline constexpr std::size_t kLengthOffset = 6;    // bits 0-10 data length, bit 14 circulated, bit 15 more datagrams follow
inline constexpr std::size_t kInterruptOffset = 8;
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kWorkingCounterSize = 2;
inline constexpr std::size_t kOverhead = kHeaderSize + kWorkingCounterSize;
inline constexpr std::uint16_t kLengthMask = 0x07FF;
inline constexpr std::uint16_t kCirculated = 0x4000;
inline constexpr std::uint16_t kMoreFollows = 0x8000;
}  // namespace datagram

// The largest data of one datagram alone in a full frame.
inline constexpr std::size_t kMaxDatagramData =
    kMaxFrameSize - kEthernetHeaderSize - kFrameHeaderSize - datagram::kOverhead - 4;

enum class Command : std::uint8_t {
    Nop = 0,
    Aprd = 1,   // auto-increment physical read
    Apwr = 2,
    Aprw = 3,
    Fprd = 4,   // configured address physical read
    Fpwr = 5,
    Fprw = 6,
    Brd = 7,    // broadcast read
    Bwr = 8,
    Brw = 9,
    Lrd = 10,   // logical read
    Lwr = 11,
    Lrw = 12,
    Armw = 13,  // auto-increment read, multiple write
    Frmw = 14,  // configured address read, multiple write
};

// --------------------------------------------------------------- registers --

namespace reg {
inline constexpr std::uint16_t kType = 0x0000;
inline constexpr std::uint16_t kRevision = 0x0001;
inline constexpr std::uint16_t kBuild = 0x0002;
inline constexpr std::uint16_t kFmmuCount = 0x0004;
inline constexpr std::uint16_t kSmCount = 0x0005;
inline constexpr std::uint16_t kRamSize = 0x0006;
inline constexpr std::uint16_t kPortDescriptor = 0x0007;
inline constexpr std::uint16_t kEscFeatures = 0x0008;
inline constexpr std::uint16_t kStationAddress = 0x0010;
inline constexpr std::uint16_t kStationAlias = 0x0012;
inline constexpr std::uint16_t kDlControl = 0x0100;
inline constexpr std::uint16_t kDlPort = 0x0101;
inline constexpr std::uint16_t kDlAlias = 0x0103;
inline constexpr std::uint16_t kDlStatus = 0x0110;
inline constexpr std::uint16_t kAlControl = 0x0120;
inline constexpr std::uint16_t kAlStatus = 0x0130;
inline constexpr std::uint16_t kAlStatusCode = 0x0134;
inline constexpr std::uint16_t kPdiControl = 0x0140;
inline constexpr std::uint16_t kIrqMask = 0x0200;
inline constexpr std::uint16_t kRxError = 0x0300;
inline constexpr std::uint16_t kForwardedRxError = 0x0308;
inline constexpr std::uint16_t kProcessingUnitErrorCounter = 0x030C;
inline constexpr std::uint16_t kPdiErrorCounter = 0x030D;
inline constexpr std::uint16_t kPdiErrorCode = 0x030E;
inline constexpr std::uint16_t kLostLinkCounter = 0x0310;
inline constexpr std::uint16_t kWatchdogCounter = 0x0442;
inline constexpr std::uint16_t kEepromConfig = 0x0500;
inline constexpr std::uint16_t kEepromControl = 0x0502;  // control and status
inline constexpr std::uint16_t kEepromAddress = 0x0504;
inline constexpr std::uint16_t kEepromData = 0x0508;
inline constexpr std::uint16_t kFmmu0 = 0x0600;
inline constexpr std::uint16_t kFmmuSize = 16;
inline constexpr std::uint16_t kSm0 = 0x0800;
inline constexpr std::uint16_t kSmSize = 8;
inline constexpr std::uint16_t kSm0Status = 0x0805;
inline constexpr std::uint16_t kSm1Status = 0x080D;
inline constexpr std::uint16_t kSm1Activate = 0x080E;
inline constexpr std::uint16_t kSm1PdiControl = 0x080F;
inline constexpr std::uint16_t kDcReceiveTime0 = 0x0900;
inline constexpr std::uint16_t kDcReceiveTime1 = 0x0904;
inline constexpr std::uint16_t kDcReceiveTime2 = 0x0908;
inline constexpr std::uint16_t kDcReceiveTime3 = 0x090C;
inline constexpr std::uint16_t kDcSystemTime = 0x0910;
inline constexpr std::uint16_t kDcReceiveTimeEcat = 0x0918;  // local time when the frame was processed (start of frame)
inline constexpr std::uint16_t kDcSystemTimeOffset = 0x0920;
inline constexpr std::uint16_t kDcSystemTimeDelay = 0x0928;
inline constexpr std::uint16_t kDcSystemTimeDifference = 0x092C;
inline constexpr std::uint16_t kDcSpeedCounterStart = 0x0930;
inline constexpr std::uint16_t kDcTimeFilterDepth = 0x0934;
inline constexpr std::uint16_t kDcCyclicUnitControl = 0x0980;
inline constexpr std::uint16_t kDcSyncActivation = 0x0981;
inline constexpr std::uint16_t kDcSyncPulseLength = 0x0982;
inline constexpr std::uint16_t kDcStartTime0 = 0x0990;
inline constexpr std::uint16_t kDcCycleTime0 = 0x09A0;
inline constexpr std::uint16_t kDcCycleTime1 = 0x09A4;

inline constexpr std::size_t kRegisterSpaceSize = 0x1000;  // process RAM starts here
}  // namespace reg

// Bit of the ESC features register (0x0008): distributed clocks supported.
inline constexpr std::uint16_t kFeatureDc = 0x0004;

// DL status (0x0110): per port n, bit 8+2n loop closed, bit 9+2n communication.
inline constexpr unsigned kDlStatusLoopBit = 8;
inline constexpr unsigned kDlStatusCommunicationBit = 9;

// -------------------------------------------------------------- AL states --

namespace al {
inline constexpr std::uint16_t kNone = 0x00;
inline constexpr std::uint16_t kInit = 0x01;
inline constexpr std::uint16_t kPreOp = 0x02;
inline constexpr std::uint16_t kBoot = 0x03;
inline constexpr std::uint16_t kSafeOp = 0x04;
inline constexpr std::uint16_t kOp = 0x08;
inline constexpr std::uint16_t kStateMask = 0x0F;
inline constexpr std::uint16_t kError = 0x10;        // in AL status
inline constexpr std::uint16_t kAcknowledge = 0x10;  // in AL control

// AL status codes a device sets itself for a refused request.
inline constexpr std::uint16_t kCodeNoError = 0x0000;
inline constexpr std::uint16_t kCodeInvalidStateChange = 0x0011;
inline constexpr std::uint16_t kCodeUnknownState = 0x0012;
inline constexpr std::uint16_t kCodeBootstrapNotSupported = 0x0013;
}  // namespace al

// ---------------------------------------------------------- EEPROM / SII --

namespace eeprom {
// Control/status register (0x0502).
inline constexpr std::uint16_t kCommandMask = 0x0700;
inline constexpr std::uint16_t kCommandNop = 0x0000;
inline constexpr std::uint16_t kCommandRead = 0x0100;
inline constexpr std::uint16_t kCommandWrite = 0x0201;  // write command with write enable
inline constexpr std::uint16_t kCommandReload = 0x0300;
inline constexpr std::uint16_t kStatusRead64 = 0x0040;  // reads return 8 bytes
inline constexpr std::uint16_t kStatusErrorMask = 0x7800;
inline constexpr std::uint16_t kStatusNack = 0x2000;
inline constexpr std::uint16_t kStatusBusy = 0x8000;
// Configuration register (0x0500): bit 0 EEPROM owned by the PDI, bit 1 force ECAT access.
inline constexpr std::uint8_t kConfigPdi = 0x01;
inline constexpr std::uint8_t kConfigForceEcat = 0x02;
}  // namespace eeprom

namespace sii {
// Word addresses in the SII header.
inline constexpr std::uint16_t kPdiControl = 0x0000;
inline constexpr std::uint16_t kVendorId = 0x0008;
inline constexpr std::uint16_t kProductCode = 0x000A;
inline constexpr std::uint16_t kRevision = 0x000C;
inline constexpr std::uint16_t kSerial = 0x000E;
inline constexpr std::uint16_t kBootRxMailbox = 0x0014;
inline constexpr std::uint16_t kBootTxMailbox = 0x0016;
inline constexpr std::uint16_t kRxMailbox = 0x0018;  // offset, then size
inline constexpr std::uint16_t kRxMailboxSize = 0x0019;
inline constexpr std::uint16_t kTxMailbox = 0x001A;
inline constexpr std::uint16_t kTxMailboxSize = 0x001B;
inline constexpr std::uint16_t kMailboxProtocols = 0x001C;
inline constexpr std::uint16_t kSize = 0x003E;
inline constexpr std::uint16_t kVersion = 0x003F;
inline constexpr std::uint16_t kCategoryStart = 0x0040;  // first category header

// Category types; each category is a type word, a length word (in words), then the data.
inline constexpr std::uint16_t kCategoryNop = 0;
inline constexpr std::uint16_t kCategoryStrings = 10;
inline constexpr std::uint16_t kCategoryDataTypes = 20;
inline constexpr std::uint16_t kCategoryGeneral = 30;
inline constexpr std::uint16_t kCategoryFmmu = 40;
inline constexpr std::uint16_t kCategorySyncManager = 41;
inline constexpr std::uint16_t kCategoryTxPdo = 50;  // inputs
inline constexpr std::uint16_t kCategoryRxPdo = 51;  // outputs
inline constexpr std::uint16_t kCategoryDc = 60;
inline constexpr std::uint16_t kCategoryEnd = 0xFFFF;

// Byte offsets in the data of the general category.
namespace general {
inline constexpr std::size_t kGroupIndex = 0;
inline constexpr std::size_t kImageIndex = 1;
inline constexpr std::size_t kOrderIndex = 2;
inline constexpr std::size_t kNameIndex = 3;
inline constexpr std::size_t kCoeDetails = 5;
inline constexpr std::size_t kFoeDetails = 6;
inline constexpr std::size_t kEoeDetails = 7;
inline constexpr std::size_t kSoeChannels = 8;
inline constexpr std::size_t kFlags = 11;            // bit 1: no LRW
inline constexpr std::size_t kEbusCurrent = 12;      // int16, mA
inline constexpr std::uint8_t kFlagNotLrw = 0x02;
}  // namespace general

// Sync-manager category: 8 bytes per sync manager.
namespace sm {
inline constexpr std::size_t kStart = 0;      // uint16
inline constexpr std::size_t kLength = 2;     // uint16
inline constexpr std::size_t kControl = 4;    // uint8
inline constexpr std::size_t kStatus = 5;     // uint8
inline constexpr std::size_t kEnable = 6;     // uint8
inline constexpr std::size_t kType = 7;       // uint8
inline constexpr std::size_t kEntrySize = 8;
}  // namespace sm

// PDO categories: per PDO an 8-byte header, then 8 bytes per entry.
namespace pdo {
inline constexpr std::size_t kIndex = 0;        // uint16
inline constexpr std::size_t kEntryCount = 2;   // uint8
inline constexpr std::size_t kSyncManager = 3;  // uint8
inline constexpr std::size_t kSynchronization = 4;
inline constexpr std::size_t kName = 5;
inline constexpr std::size_t kFlags = 6;        // uint16
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kEntryIndex = 0;   // uint16
inline constexpr std::size_t kEntrySubIndex = 2;
inline constexpr std::size_t kEntryName = 3;
inline constexpr std::size_t kEntryDataType = 4;
inline constexpr std::size_t kEntryBitLength = 5;
inline constexpr std::size_t kEntryFlags = 6;   // uint16
inline constexpr std::size_t kEntrySize = 8;
}  // namespace pdo
}  // namespace sii

// ---------------------------------------------------------- sync managers --

namespace sm {
// Register image of one sync manager (8 bytes at 0x0800 + 8n).
inline constexpr std::size_t kStartOffset = 0;     // uint16
inline constexpr std::size_t kLengthOffset = 2;    // uint16
inline constexpr std::size_t kControlOffset = 4;
inline constexpr std::size_t kStatusOffset = 5;
inline constexpr std::size_t kActivateOffset = 6;
inline constexpr std::size_t kPdiControlOffset = 7;
inline constexpr std::uint8_t kStatusMailboxFull = 0x08;
inline constexpr std::uint8_t kActivateEnable = 0x01;
inline constexpr std::uint8_t kActivateRepeat = 0x02;
inline constexpr std::uint8_t kPdiRepeatAck = 0x02;
// Control byte: bits 0-1 mode (0 three buffers, 2 mailbox), bits 2-3 direction (0 read by master, 1 written by master).
inline constexpr std::uint8_t kModeMask = 0x03;
inline constexpr std::uint8_t kModeBuffered = 0x00;
inline constexpr std::uint8_t kModeMailbox = 0x02;
inline constexpr std::uint8_t kDirectionMask = 0x0C;
inline constexpr std::uint8_t kDirectionRead = 0x00;
inline constexpr std::uint8_t kDirectionWrite = 0x04;
}  // namespace sm

namespace fmmu {
// Register image of one FMMU (16 bytes at 0x0600 + 16n).
inline constexpr std::size_t kLogicalStartOffset = 0;   // uint32
inline constexpr std::size_t kLengthOffset = 4;         // uint16
inline constexpr std::size_t kLogicalStartBitOffset = 6;
inline constexpr std::size_t kLogicalEndBitOffset = 7;
inline constexpr std::size_t kPhysicalStartOffset = 8;  // uint16
inline constexpr std::size_t kPhysicalStartBitOffset = 10;
inline constexpr std::size_t kTypeOffset = 11;          // bit 0 read, bit 1 write
inline constexpr std::size_t kActivateOffset = 12;
inline constexpr std::uint8_t kTypeRead = 0x01;
inline constexpr std::uint8_t kTypeWrite = 0x02;
}  // namespace fmmu

// ------------------------------------------------------------- mailbox/CoE --

namespace mailbox {
// 6-byte header: length of the data after the header, address, channel and
// priority, then type (bits 0-3) and counter (bits 4-6).
inline constexpr std::size_t kLengthOffset = 0;
inline constexpr std::size_t kAddressOffset = 2;
inline constexpr std::size_t kPriorityOffset = 4;
inline constexpr std::size_t kTypeOffset = 5;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::uint8_t kTypeMask = 0x0F;
inline constexpr unsigned kCounterShift = 4;
inline constexpr std::uint8_t kCounterMask = 0x07;

inline constexpr std::uint8_t kTypeError = 0x00;
inline constexpr std::uint8_t kTypeAoe = 0x01;
inline constexpr std::uint8_t kTypeEoe = 0x02;
inline constexpr std::uint8_t kTypeCoe = 0x03;
inline constexpr std::uint8_t kTypeFoe = 0x04;
inline constexpr std::uint8_t kTypeSoe = 0x05;
inline constexpr std::uint8_t kTypeVoe = 0x0F;

// Protocol bits of the SII mailbox-protocol word.
inline constexpr std::uint16_t kProtocolAoe = 0x0001;
inline constexpr std::uint16_t kProtocolEoe = 0x0002;
inline constexpr std::uint16_t kProtocolCoe = 0x0004;
inline constexpr std::uint16_t kProtocolFoe = 0x0008;
inline constexpr std::uint16_t kProtocolSoe = 0x0010;
inline constexpr std::uint16_t kProtocolVoe = 0x0020;

// Error reply (type 0): service word 0x0001, then the error code.
inline constexpr std::size_t kErrorServiceOffset = 6;
inline constexpr std::size_t kErrorCodeOffset = 8;
}  // namespace mailbox

namespace coe {
// After the mailbox header: a 16-bit word, bits 0-8 number, bits 12-15 service.
inline constexpr std::size_t kHeaderOffset = mailbox::kHeaderSize;
inline constexpr unsigned kServiceShift = 12;
inline constexpr std::uint16_t kServiceEmergency = 1;
inline constexpr std::uint16_t kServiceSdoRequest = 2;
inline constexpr std::uint16_t kServiceSdoResponse = 3;
inline constexpr std::uint16_t kServiceTxPdo = 4;
inline constexpr std::uint16_t kServiceRxPdo = 5;
inline constexpr std::uint16_t kServiceTxPdoRemoteRequest = 6;
inline constexpr std::uint16_t kServiceRxPdoRemoteRequest = 7;
inline constexpr std::uint16_t kServiceSdoInfo = 8;

// SDO: command byte, index (16 bits), sub-index, then 4 data bytes.
inline constexpr std::size_t kSdoCommandOffset = 8;
inline constexpr std::size_t kSdoIndexOffset = 9;
inline constexpr std::size_t kSdoSubIndexOffset = 11;
inline constexpr std::size_t kSdoDataOffset = 12;
inline constexpr std::size_t kSdoHeaderLength = 10;  // mailbox length of an expedited SDO message

inline constexpr std::uint8_t kSdoDownloadInit = 0x21;
inline constexpr std::uint8_t kSdoDownloadExpedited = 0x23;
inline constexpr std::uint8_t kSdoDownloadInitCa = 0x31;
inline constexpr std::uint8_t kSdoUploadRequest = 0x40;
inline constexpr std::uint8_t kSdoUploadRequestCa = 0x50;
inline constexpr std::uint8_t kSdoSegmentUploadRequest = 0x60;
inline constexpr std::uint8_t kSdoAbort = 0x80;
// Bits of the command byte of an upload/download response.
inline constexpr std::uint8_t kSdoSizeIndicated = 0x01;
inline constexpr std::uint8_t kSdoExpedited = 0x02;
inline constexpr std::uint8_t kSdoUnusedMask = 0x0C;  // unused bytes of an expedited transfer, << 2
inline constexpr std::uint8_t kSdoCompleteAccess = 0x10;
inline constexpr std::uint8_t kSdoSegmentLast = 0x01;
inline constexpr std::uint8_t kSdoSegmentToggle = 0x10;
inline constexpr std::uint8_t kSdoCommandMask = 0xE0;
inline constexpr std::uint8_t kSdoUploadResponse = 0x40;
inline constexpr std::uint8_t kSdoDownloadResponse = 0x60;
inline constexpr std::uint8_t kSdoSegmentDownloadResponse = 0x20;

// SDO information: opcode (bit 7: more fragments follow), reserved, fragments left (16 bits).
inline constexpr std::size_t kInfoOpcodeOffset = 8;
inline constexpr std::size_t kInfoFragmentsOffset = 10;
inline constexpr std::size_t kInfoDataOffset = 12;
inline constexpr std::uint8_t kInfoOpcodeMask = 0x7F;
inline constexpr std::uint8_t kInfoIncomplete = 0x80;
inline constexpr std::uint8_t kInfoGetOdListRequest = 1;
inline constexpr std::uint8_t kInfoGetOdListResponse = 2;
inline constexpr std::uint8_t kInfoGetOdRequest = 3;
inline constexpr std::uint8_t kInfoGetOdResponse = 4;
inline constexpr std::uint8_t kInfoGetOeRequest = 5;
inline constexpr std::uint8_t kInfoGetOeResponse = 6;
inline constexpr std::uint8_t kInfoError = 7;

inline constexpr std::uint16_t kSmCommunicationTypes = 0x1C00;
inline constexpr std::uint16_t kPdoAssignment = 0x1C10;  // + sync manager number
inline constexpr std::uint16_t kRxPdoAssignment = 0x1C12;
inline constexpr std::uint16_t kTxPdoAssignment = 0x1C13;
}  // namespace coe

// ------------------------------------------------------ little-endian access --

inline constexpr std::uint16_t loadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline constexpr std::uint32_t loadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline constexpr std::uint64_t loadLe64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(loadLe32(p)) | (static_cast<std::uint64_t>(loadLe32(p + 4)) << 32);
}

inline constexpr void storeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline constexpr void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline constexpr void storeLe64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace ecprotocol
