// The key options of keyurl-virtual and keyurl-gadget: --key-file, --key-type,
// --password.
#include "programs/common/key_options.h"

// Separators ':' and ' ' are dropped wherever they stand, so "3A7C 5E91:3A7C5E91" is read the same
// as "3A7C5E913A7C5E91". Any other character, such as a sign or a "0x" prefix, fails at once.
bool ParsePassword(const std::string& text, std::uint32_t* high, std::uint32_t* low) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    digits += c;
  }
  // Exactly 16 digits must remain. The first eight become *high and the last eight *low:
  // "3A7C5E91:3A7C5E91" gives 0x3A7C5E91 for each. Eight hex digits always fit the at least 32
  // bits of unsigned long, so stoul cannot throw here.
  if (digits.size() != 16) return false;
  *high = static_cast<std::uint32_t>(std::stoul(digits.substr(0, 8), nullptr, 16));
  *low = static_cast<std::uint32_t>(std::stoul(digits.substr(8), nullptr, 16));
  return true;
}

// There is no sign or space, and leading zeros pass: "007" gives 7. The three-digit limit keeps
// value at most 999 before the range check, so "256" passes the length test but fails at 255.
bool ParseKeyType(const std::string& text, std::uint8_t* type) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  *type = static_cast<std::uint8_t>(value);
  return true;
}

bool TakeKeyOption(int argc, char** argv, int* index, OptionArgument* option, KeyOptions* key,
                   bool* taken, std::string* error) {
  const std::string& name = option->name;
  *taken = name == "--key-file" || name == "--key-type" || name == "--password";
  if (!*taken) return true;
  // This phrase is used only in the sentence for a missing value.
  const char* what = name == "--key-file"   ? "a file name"
                     : name == "--key-type" ? "a key type from 0 to 255"
                                            : "a write password";
  if (!TakeOptionValue(argc, argv, index, option, what, error)) return false;
  const std::string& value = option->value;
  if (name == "--key-file") {
    // Empty would mean the default key file: a script's unset variable must
    // not quietly write to the user's own key.
    if (value.empty()) {
      *error = "The option --key-file needs a file name that is not empty.";
      return false;
    }
    key->key_file = value;
  } else if (name == "--key-type") {
    if (!ParseKeyType(value, &key->key_type)) {
      *error = "The key type must be a number from 0 to 255, not \"" + value + "\".";
      return false;
    }
    // Each have_ flag is set only after its value has parsed, so a bad value leaves the option
    // unset.
    key->have_key_type = true;
  } else {
    if (!ParsePassword(value, &key->password_high, &key->password_low)) {
      *error = "The write password must be 16 hexadecimal digits, such as 3A7C5E91:3A7C5E91.";
      return false;
    }
    key->have_password = true;
  }
  return true;
}
