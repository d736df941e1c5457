/*
 * Resets the simulated machine, then attaches the one key at path.
 */
#include "programs/common/simulated_machine.h"

#include "platform/sim/sim.h"

void AttachSimulatedKey(const char* path, KeyModel* key) {
  sim::Reset();
  sim::AddKey(path, key);
}
