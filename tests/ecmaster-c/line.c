/* The master library from C: enumerates the simulated line of line.json,
 * maps it, brings it to Op and exchanges process data with the io-module,
 * which echoes its outputs in its inputs. Exits 0 when all of it worked. */

#include <stdio.h>
#include <string.h>

#include "ecmaster/ecmaster.h"

static ecx_contextt context;
static uint8 iomap[1024];

/* Empties the library's error list to stderr; ecx_elist2string takes an entry off at each call,
   which ends the loop. Returns 1 so that callers can pass it on as the exit code. */
static int fail(const char* what)
{
    fprintf(stderr, "C program: %s\n", what);
    while (ecx_iserror(&context)) fputs(ecx_elist2string(&context), stderr);
    return 1;
}

static int cycle(void)
{
    ecx_send_processdata(&context);
    return ecx_receive_processdata(&context, EC_TIMEOUTRET);
}

static int run(void)
{
    if (ecx_config_init(&context) != 4) return fail("enumeration");
    const int used = ecx_config_map_group(&context, iomap, 0);
    if (used <= 0 || used > (int)sizeof iomap) return fail("mapping");
    if (ecx_statecheck(&context, 0, EC_STATE_SAFE_OP, EC_TIMEOUTSTATE * 4) != EC_STATE_SAFE_OP) return fail("Safe-Op");

    const ec_groupt* group = &context.grouplist[0];
    /* A combined read and write counts 2 for outputs and 1 for inputs. */
    const int expected = group->outputsWKC * 2 + group->inputsWKC;
    /* Gives the devices valid outputs before Op is requested. */
    cycle();
    context.slavelist[0].state = EC_STATE_OPERATIONAL;
    ecx_writestate(&context, 0);
    int op = 0;
    /* Process data keeps flowing during the wait; 200 checks of 10 ms each allow about 2 seconds. */
    for (int i = 0; i < 200 && !op; ++i) {
        cycle();
        op = ecx_statecheck(&context, 0, EC_STATE_OPERATIONAL, 10000) == EC_STATE_OPERATIONAL;
    }
    if (!op) return fail("Op");

    const ec_slavet* io = &context.slavelist[4];
    /* The comparison below reads Obytes bytes of the inputs, so they must be at least that long. */
    if (io->Obytes == 0 || io->Ibytes < io->Obytes) return fail("io-module image");
    for (uint32 i = 0; i < io->Obytes; ++i) io->outputs[i] = (uint8)(0xA0 + i);
    int wkc = 0;
    /* The echo needs more than one cycle: outputs go out first and return as inputs later. */
    for (int i = 0; i < 3; ++i) wkc = cycle();
    if (wkc != expected) return fail("working counter");
    if (memcmp(io->inputs, io->outputs, io->Obytes) != 0) return fail("outputs not echoed");

    context.slavelist[0].state = EC_STATE_INIT;
    ecx_writestate(&context, 0);
    return 0;
}

int main(int argc, char** argv)
{
    const char* ifname = argc > 1 ? argv[1] : "sim:tests/ecmaster-c/line.json";
    if (ecx_init(&context, ifname) != 1) return fail(context.port.errbuf);
    /* The result is kept so that the context is closed after a failure too. */
    const int rc = run();
    ecx_close(&context);
    return rc;
}
