// The commands of keyurl and keyurl-virtual, one file each: set (and its
// forms for many keys), watch, list, show.
// Each returns the program's exit status.
#pragma once

#include <string>

#include "cli/machine.h"
#include "cli/options.h"

int SetCommand(const Options& options);
// set of one key: device, or discovery's first key when empty; serial, when
// the key was chosen by it, is said with the result.
int SetOneKey(const Options& options, const std::string& device, const std::string* serial);
// set --all and set --serial (set_many_command.cpp).
int SetEveryKey(const Options& options);
int SetKeyWithSerial(const Options& options);
int WatchCommand(const Options& options);
int ListCommand(const Options& options);
int ShowCommand(const Options& options);

// Why a node that carries the key's IDs did not open, said by list and set.
std::string UnopenedReason(const UnopenedKey& node);

// Parses the command line and runs the command it names.
int Main(int argc, char** argv);
