// Every public function has the exact type code written for the library's
// interface expects: each address goes into a pointer of that type. The
// byte-order helpers and word macros give the wire's little-endian view.

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "ecmaster/ecmaster.h"

namespace {

// Got is deduced from the address passed in, so each check names only the type it expects.
// Deduction needs one function behind the name: an overloaded one would not compile here. The
// argument's value is never used, which lets the call stand in a static_assert.
template <typename Expected, typename Got>
constexpr bool is(Got)
{
    // Compares without any conversion: a different return type, a const on a pointee or a noexcept
    // in the declaration each make it false. Parameter names and meanings are not part of a type,
    // so two neighbouring uint16 parameters could trade places unnoticed.
    return std::is_same_v<Expected, Got>;
}

using ctx = ecx_contextt*;
using port = ecx_portt*;

// Lifecycle and network.
static_assert(is<int (*)(ctx, const char*)>(&ecx_init));
// The second name is a plain char*, unlike the const one before it, so a string literal cannot be
// passed there.
static_assert(is<int (*)(ctx, ecx_redportt*, const char*, char*)>(&ecx_init_redundant));
static_assert(is<void (*)(ctx)>(&ecx_close));
// From here the functions take the port, not the context; a caller holding a context passes
// &context->port.
static_assert(is<int (*)(port, const char*, int)>(&ecx_setupnic));
static_assert(is<int (*)(port)>(&ecx_closenic));
static_assert(is<void (*)(port, uint8, int)>(&ecx_setbufstat));
static_assert(is<uint8 (*)(port)>(&ecx_getindex));
static_assert(is<int (*)(port, uint8, int)>(&ecx_outframe));
static_assert(is<int (*)(port, uint8)>(&ecx_outframe_red));
static_assert(is<int (*)(port, uint8, int)>(&ecx_inframe));
static_assert(is<int (*)(port, uint8, int)>(&ecx_waitinframe));
static_assert(is<int (*)(port, uint8, int)>(&ecx_srconfirm));

// Primitive datagrams.
using Physical = int (*)(port, uint16, uint16, uint16, void*, int);
using Logical = int (*)(port, uint32, uint16, void*, int);
static_assert(is<int (*)(port, void*, uint8, uint8, uint16, uint16, uint16, void*)>(&ecx_setupdatagram));
static_assert(is<uint16 (*)(port, void*, uint8, uint8, boolean, uint16, uint16, uint16, void*)>(&ecx_adddatagram));
// One alias serves all eight commands. A failure names this line but not which operand was false.
static_assert(is<Physical>(&ecx_BWR) && is<Physical>(&ecx_BRD) && is<Physical>(&ecx_APRD) && is<Physical>(&ecx_APWR));
static_assert(is<Physical>(&ecx_FPRD) && is<Physical>(&ecx_FPWR) && is<Physical>(&ecx_ARMW) && is<Physical>(&ecx_FRMW));
static_assert(is<Logical>(&ecx_LRW) && is<Logical>(&ecx_LRD) && is<Logical>(&ecx_LWR));
// Not a Logical: a uint16 and an int64* stand between the data and the final int.
static_assert(is<int (*)(port, uint32, uint16, void*, uint16, int64*, int)>(&ecx_LRWDC));
static_assert(is<uint16 (*)(port, uint16, uint16, int)>(&ecx_APRDw) && is<uint16 (*)(port, uint16, uint16, int)>(&ecx_FPRDw));
static_assert(is<int (*)(port, uint16, uint16, uint16, int)>(&ecx_APWRw) && is<int (*)(port, uint16, uint16, uint16, int)>(&ecx_FPWRw));
// Takes the context, although the single reads above take the port.
static_assert(is<int (*)(ctx, int, uint16*, ec_alstatust*, int)>(&ecx_FPRD_multi));

// Configuration, process data, states, clocks.
static_assert(is<int (*)(ctx)>(&ecx_config_init));
static_assert(is<int (*)(ctx, void*, uint8)>(&ecx_config_map_group));
// A typedef is the same type as the one it names, so this cannot tell boolean from its underlying
// type.
static_assert(is<boolean (*)(ctx)>(&ecx_configdc));
static_assert(is<void (*)(ctx, uint16, boolean, uint32, int32)>(&ecx_dcsync0));
static_assert(is<void (*)(ctx, uint16, boolean, uint32, uint32, int32)>(&ecx_dcsync01));
static_assert(is<int (*)(ctx)>(&ecx_send_processdata));
static_assert(is<int (*)(ctx, uint8)>(&ecx_send_processdata_group));
static_assert(is<int (*)(ctx, int)>(&ecx_receive_processdata));
static_assert(is<int (*)(ctx, uint8, int)>(&ecx_receive_processdata_group));
static_assert(is<int (*)(ctx, uint16)>(&ecx_writestate));
static_assert(is<uint16 (*)(ctx, uint16, uint16, int)>(&ecx_statecheck));
static_assert(is<int (*)(ctx)>(&ecx_readstate));

// Mailbox and CoE.
static_assert(is<int (*)(ctx)>(&ecx_initmbxpool));
static_assert(is<ec_mbxbuft* (*)(ctx)>(&ecx_getmbx));
static_assert(is<int (*)(ctx, ec_mbxbuft*)>(&ecx_dropmbx));
static_assert(is<uint8 (*)(uint8)>(&ec_nextmbxcnt));
static_assert(is<void (*)(ec_mbxbuft*)>(&ec_clearmbx));
static_assert(is<int (*)(ctx, uint16, int)>(&ecx_mbxempty));
static_assert(is<int (*)(ctx, uint16, ec_mbxbuft*, int)>(&ecx_mbxsend));
// One pointer level more than ecx_mbxsend, so the call can change which buffer the caller's
// pointer refers to.
static_assert(is<int (*)(ctx, uint16, ec_mbxbuft**, int)>(&ecx_mbxreceive));
static_assert(is<int (*)(ctx, uint16, uint16, uint8, boolean, int*, void*, int)>(&ecx_SDOread));
// The int comes by value and the data is const, where ecx_SDOread takes an int* and a writable
// void*.
static_assert(is<int (*)(ctx, uint16, uint16, uint8, boolean, int, const void*, int)>(&ecx_SDOwrite));
static_assert(is<int (*)(ctx, uint16, ec_ODlistt*)>(&ecx_readODlist));
static_assert(is<int (*)(ctx, uint16, ec_ODlistt*)>(&ecx_readODdescription));
static_assert(is<int (*)(ctx, uint16, uint8, ec_ODlistt*, ec_OElistt*)>(&ecx_readOEsingle));
static_assert(is<int (*)(ctx, uint16, ec_ODlistt*, ec_OElistt*)>(&ecx_readOE));
static_assert(is<int (*)(ctx, uint16, uint32*, uint32*)>(&ecx_readPDOmap));
static_assert(is<int (*)(ctx, uint16, int, uint32*, uint32*)>(&ecx_readPDOmapCA));

// EEPROM and SII.
static_assert(is<int (*)(ctx, uint16)>(&ecx_eeprom2master) && is<int (*)(ctx, uint16)>(&ecx_eeprom2pdi));
static_assert(is<uint32 (*)(ctx, uint16, uint16, int)>(&ecx_readeeprom));
// 64 bits wide, as is the AP form below; keeping the result in a uint32, which is enough for
// ecx_readeeprom, would drop the upper half.
static_assert(is<uint64 (*)(ctx, uint16, uint16, int)>(&ecx_readeepromFP));
static_assert(is<uint64 (*)(ctx, uint16, uint16, int)>(&ecx_readeepromAP));
static_assert(is<void (*)(ctx, uint16, uint16)>(&ecx_readeeprom1));
static_assert(is<uint32 (*)(ctx, uint16, int)>(&ecx_readeeprom2));
static_assert(is<uint8 (*)(ctx, uint16, uint16)>(&ecx_siigetbyte));
static_assert(is<int16 (*)(ctx, uint16, uint16)>(&ecx_siifind));
static_assert(is<void (*)(ctx, char*, uint16, uint16)>(&ecx_siistring));
static_assert(is<uint16 (*)(ctx, uint16, ec_eepromFMMUt*)>(&ecx_siiFMMU));
static_assert(is<uint16 (*)(ctx, uint16, ec_eepromSMt*)>(&ecx_siiSM));
static_assert(is<uint16 (*)(ctx, uint16, ec_eepromSMt*, uint16)>(&ecx_siiSMnext));
static_assert(is<uint32 (*)(ctx, uint16, ec_eepromPDOt*, uint8)>(&ecx_siiPDO));
static_assert(is<void (*)(ctx, uint16, uint8*)>(&ecx_esidump));

// Errors, texts, adapters.
static_assert(is<void (*)(ctx, const ec_errort*)>(&ecx_pusherror));
static_assert(is<boolean (*)(ctx, ec_errort*)>(&ecx_poperror));
static_assert(is<boolean (*)(ctx)>(&ecx_iserror));
static_assert(is<void (*)(ctx, uint16, uint16, uint8, uint16)>(&ecx_packeterror));
static_assert(is<void (*)(ctx, uint16, uint16, uint8, int32)>(&ecx_SDOerror));
static_assert(is<char* (*)(uint16)>(&ec_ALstatuscode2string));
static_assert(is<const char* (*)(uint32)>(&ec_sdoerror2string));
static_assert(is<char* (*)(uint16)>(&ec_mbxerror2string));
// A const on a by-value parameter is not part of the function's type, so this also matches a
// declaration taking a plain ec_errort.
static_assert(is<char* (*)(const ec_errort)>(&ecx_err2string));
static_assert(is<char* (*)(ctx)>(&ecx_elist2string));
static_assert(is<ec_adaptert* (*)(void)>(&ec_find_adapters));
static_assert(is<void (*)(ec_adaptert*)>(&ec_free_adapters));

// Clock and mutexes.
static_assert(is<ec_timet (*)(void)>(&osal_current_time));
static_assert(is<void (*)(osal_timert*, uint32)>(&osal_timer_start));
static_assert(is<boolean (*)(osal_timert*)>(&osal_timer_is_expired));
static_assert(is<int (*)(uint32)>(&osal_usleep));
// The handle is an untyped void*, so the compiler accepts any non-const object pointer in the
// three calls below.
static_assert(is<void* (*)(void)>(&osal_mutex_create));
static_assert(is<void (*)(void*)>(&osal_mutex_destroy));
static_assert(is<void (*)(void*)>(&osal_mutex_lock));
static_assert(is<void (*)(void*)>(&osal_mutex_unlock));

TEST(Interface, ByteOrderHelpersAndWordMacros)
{
    // All bytes differ, so a swapped, repeated or dropped one changes the result.
    const uint8 wire[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint16 w;
    uint32 l;
    uint64 ll;
    // Copies the bytes as they lie in memory: w is 0x0201 on a little-endian host and 0x0102 on a
    // big-endian one.
    std::memcpy(&w, wire, sizeof w);
    std::memcpy(&l, wire, sizeof l);
    std::memcpy(&ll, wire, sizeof ll);
    // The first byte is the lowest: 0x01 + 0x02 * 256 = 513 = 0x0201, whatever the host's order.
    EXPECT_EQ(etohs(w), 0x0201);
    EXPECT_EQ(etohl(l), 0x04030201u);
    EXPECT_EQ(etohll(ll), 0x0807060504030201ull);
    // The way back must restore the raw value. A big-endian host goes from 0x0102 to 0x0201 and
    // back to 0x0102.
    EXPECT_EQ(htoes(etohs(w)), w);
    EXPECT_EQ(htoel(etohl(l)), l);
    EXPECT_EQ(htoell(etohll(ll)), ll);
    // Both bytes have their top bit set, so a signed result would show: 0xB2 is 178, but -78 as a
    // signed byte.
    EXPECT_EQ(LO_BYTE(0xA1B2), 0xB2);
    EXPECT_EQ(HI_BYTE(0xA1B2), 0xA1);
    EXPECT_EQ(LO_WORD(0xA1B2C3D4u), 0xC3D4);
    // The upper half also has its top bit set; a sign-extending shift would give 0xFFFFA1B2
    // instead.
    EXPECT_EQ(HI_WORD(0xA1B2C3D4u), 0xA1B2);
}

}  // namespace
