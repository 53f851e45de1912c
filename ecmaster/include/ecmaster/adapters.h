#pragma once

#include "ecmaster/types.h"

typedef struct ec_adapter ec_adaptert;
struct ec_adapter {
    char name[EC_MAXLEN_ADAPTERNAME];
    char desc[EC_MAXLEN_ADAPTERNAME];
    ec_adaptert* next;
};

#ifdef __cplusplus
extern "C" {
#endif

// The network adapters the capture facility knows, as a list; null when there
// are none or the facility fails. Free it with ec_free_adapters.
ec_adaptert* ec_find_adapters(void);
void ec_free_adapters(ec_adaptert* adapter);

#ifdef __cplusplus
}
#endif
