// A software key's start and end in a program (keyurl-virtual,
// keyurl-gadget): its key file found, held, loaded and given the type and
// password of the command line; at the end saved and let go.
#pragma once

#include <optional>
#include <string>

#include "programs/common/key_file.h"
#include "keymodel/key_model.h"
#include "programs/common/key_options.h"

// The key file is the one --key-file names, else default_file, else
// KeyFileDefault(). It is held as holding says before it is loaded (not at
// all without it: a run that only reads takes the file as it is), and the
// key options' type and password replace the file's. False with a sentence
// in *error; *file names the key file whenever one was found.
bool LoadSoftwareKey(const KeyOptions& options, const std::string& default_file,
                     std::optional<KeyFileHolding> holding, std::string* file, KeyModel* key,
                     std::string* error);

// Saves the key when save is true, then releases the file's hold. False with
// a sentence when the save failed.
bool ReleaseSoftwareKey(const std::string& file, const KeyModel& key, bool save,
                        std::string* error);
