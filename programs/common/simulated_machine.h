// keyurl-virtual's machine: the simulated one, whose only HID device is the
// software key, so that the library runs on it exactly as on a real key.
#pragma once

#include "keymodel/key_model.h"

// Empties the simulated machine and attaches key at path. The machine
// answers the library's requests from *key, which must outlive its use.
void AttachSimulatedKey(const char* path, KeyModel* key);
