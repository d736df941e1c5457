// The commands of keyurl and keyurl-virtual, one file each: set, list, show.
// Each returns the program's exit status.
#pragma once

#include <string>

#include "cli/machine.h"
#include "cli/options.h"

int SetCommand(const Options& options);
int ListCommand(const Options& options);
int ShowCommand(const Options& options);

// Why a node that carries the key's IDs did not open, said by list and set.
std::string UnopenedReason(const UnopenedKey& node);

// Parses the command line and runs the command it names.
int Main(int argc, char** argv);
