// ParseOptions: the command lines keyurl and keyurl-virtual take, and the
// sentence of each they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "programs/common/key_options.h"

namespace {

// Puts "keyurl" in front as the program name and ends argv with a null, as main receives them;
// argv points into args, which lives until ParseOptions returns. Cases marked virtual_key hand
// TakeKeyOption to the parser, the others pass nullptr.
bool Parse(std::vector<std::string> args, bool virtual_key, Options* options, std::string* error) {
  args.insert(args.begin(), "keyurl");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), virtual_key ? TakeKeyOption : nullptr,
                      options, error);
}

struct Accepted {
  const char* name;
  bool virtual_key;
  std::vector<std::string> args;
  // Looks only at the fields the case is about; the rest of Options is left unchecked.
  bool (*check)(const Options& options);
};

class ParseAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ParseAccepts, TheOptionsAreTaken) {
  Options options;
  std::string error;
  // ASSERT keeps check from running on a parse that failed, and prints the parser's sentence.
  ASSERT_TRUE(Parse(GetParam().args, GetParam().virtual_key, &options, &error)) << error;
  EXPECT_TRUE(GetParam().check(options));
}

// The cases show that options may come before the command or the address, that "--serial=AB" is
// the same as "--serial AB", and that with --url-hex the argument "4142" is taken two hex digits
// to a byte, giving the address "AB".
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseAccepts,
    testing::Values(
        Accepted{"set", false, {"set", "http://a/"},
                 [](const Options& o) { return o.command == "set" && o.url == "http://a/" && o.device.empty(); }},
        Accepted{"set_device_inline", false, {"set", "x", "--device=/dev/hidraw3"},
                 [](const Options& o) { return o.device == "/dev/hidraw3"; }},
        Accepted{"set_serial", false, {"set", "x", "--serial", "K 1"},
                 [](const Options& o) { return o.serial == "K 1" && !o.all; }},
        Accepted{"set_serial_inline_json", false, {"--json", "set", "--serial=AB", "x"},
                 [](const Options& o) { return o.serial == "AB" && o.json && o.url == "x"; }},
        Accepted{"set_all", false, {"set", "x", "--all"}, [](const Options& o) { return o.all; }},
        Accepted{"set_all_url_hex", false, {"set", "--all", "--url-hex", "4142"},
                 [](const Options& o) { return o.all && o.url == "AB" && o.url_hex; }},
        Accepted{"set_serial_trace", false, {"set", "x", "--serial", "K", "--trace"},
                 [](const Options& o) { return o.trace && o.serial == "K"; }},
        Accepted{"watch", false, {"watch", "http://w/"},
                 [](const Options& o) {
                   // count 0 is what watch has when --count is not given; a given --count of 0 is
                   // refused below, so 0 cannot be asked for.
                   return o.command == "watch" && o.url == "http://w/" && o.count == 0 && o.log.empty() && !o.again;
                 }},
        Accepted{"watch_everything", false,
                 {"watch", "x", "--count", "12", "--log=k.jsonl", "--again", "--json"},
                 [](const Options& o) { return o.count == 12 && o.log == "k.jsonl" && o.again && o.json; }},
        Accepted{"watch_count_largest", false, {"watch", "x", "--count=1000000"},
                 [](const Options& o) { return o.count == 1000000; }},
        Accepted{"watch_empty", false, {"watch", "--empty"}, [](const Options& o) { return o.empty; }},
        Accepted{"watch_after_double_dash", false, {"watch", "--", "--all"},
                 [](const Options& o) { return o.url == "--all" && !o.all; }},
        Accepted{"list", false, {"list", "--json"}, [](const Options& o) { return o.command == "list" && o.json; }},
        Accepted{"virtual_show", true, {"--key-file", "f", "show"},
                 [](const Options& o) { return o.command == "show" && o.key_file == "f"; }},
        Accepted{"help_without_command", false, {"--help"}, [](const Options& o) { return o.help && o.command.empty(); }}),
    [](const testing::TestParamInfo<Accepted>& info) { return info.param.name; });

// Each case's command line must make ParseOptions return false with exactly this sentence.
struct Refused {
  const char* name;
  bool virtual_key;
  std::vector<std::string> args;
  // Compared with EXPECT_EQ, so one changed word or mark in the parser's message fails the case.
  const char* sentence;  // the whole of it
};

class ParseRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ParseRefuses, WithItsSentence) {
  Options options;
  std::string error;
  // The return value and the sentence are both checked, so a refusal without a message or a
  // message with a true return both fail.
  EXPECT_FALSE(Parse(GetParam().args, GetParam().virtual_key, &options, &error));
  EXPECT_EQ(error, GetParam().sentence);
}

// Limits of --count: 1 to 1000000, and "10k", "-1" and "0" get the same sentence. Any two of
// --device, --serial and --all get one shared sentence whatever their order. An option given to
// the wrong command names the command it belongs to. keyurl-virtual refuses watch, --serial and
// --all with its own sentences. An empty address is refused with a pointer to --empty.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseRefuses,
    testing::Values(
        Refused{"nothing", false, {}, "Say what to do: set, watch, list."},
        Refused{"nothing_virtual", true, {}, "Say what to do: set, list or show."},
        Refused{"unknown_command", false, {"put", "x"}, "There is no command \"put\"."},
        Refused{"unknown_option", false, {"--serials", "x"}, "There is no option --serials."},
        Refused{"set_without_url", false, {"set"}, "The command set needs the web address to store."},
        Refused{"watch_without_url", false, {"watch"}, "The command watch needs the web address to store."},
        Refused{"watch_two_urls", false, {"watch", "a", "b"},
                "The command watch takes one web address; \"b\" is one too many."},
        Refused{"list_argument", false, {"list", "a"}, "The command list takes no argument; \"a\" is one too many."},
        Refused{"serial_without_value", false, {"set", "x", "--serial"},
                "The option --serial needs the key's serial number."},
        Refused{"serial_empty", false, {"set", "x", "--serial="},
                "The option --serial needs a serial number that is not empty."},
        Refused{"all_with_value", false, {"set", "x", "--all=yes"}, "The option --all takes no value."},
        Refused{"serial_and_all", false, {"set", "x", "--serial", "K", "--all"},
                "The options --device, --serial and --all each say which keys to write: give one of them."},
        Refused{"serial_and_device", false, {"set", "x", "--serial", "K", "--device", "/dev/hidraw0"},
                "The options --device, --serial and --all each say which keys to write: give one of them."},
        Refused{"all_and_device", false, {"set", "x", "--all", "--device", "/dev/hidraw0"},
                "The options --device, --serial and --all each say which keys to write: give one of them."},
        Refused{"all_with_trace", false, {"set", "x", "--all", "--trace"},
                "The option --trace shows the reports of one key's write: give it without --all."},
        Refused{"serial_with_watch", false, {"watch", "x", "--serial", "K"},
                "The option --serial goes with the command set only."},
        Refused{"all_with_list", false, {"list", "--all"}, "The option --all goes with the command set only."},
        Refused{"device_with_watch", false, {"watch", "x", "--device", "/dev/hidraw0"},
                "The option --device goes with the command set only."},
        Refused{"trace_with_watch", false, {"watch", "x", "--trace"},
                "The option --trace goes with the command set only."},
        Refused{"count_with_set", false, {"set", "x", "--count", "2"},
                "The option --count goes with the command watch only."},
        Refused{"log_with_set", false, {"set", "x", "--all", "--log", "f"},
                "The option --log goes with the command watch only."},
        Refused{"again_with_set", false, {"set", "x", "--again"},
                "The option --again goes with the command watch only."},
        Refused{"url_hex_with_list", false, {"list", "--url-hex", "41"},
                "The option --url-hex goes with the commands set and watch only."},
        Refused{"count_zero", false, {"watch", "x", "--count", "0"},
                "The option --count needs a number of keys from 1 to 1000000, such as 10."},
        Refused{"count_negative", false, {"watch", "x", "--count=-1"},
                "The option --count needs a number of keys from 1 to 1000000, such as 10."},
        Refused{"count_too_big", false, {"watch", "x", "--count", "1000001"},
                "The option --count needs a number of keys from 1 to 1000000, such as 10."},
        Refused{"count_not_a_number", false, {"watch", "x", "--count", "10k"},
                "The option --count needs a number of keys from 1 to 1000000, such as 10."},
        Refused{"log_empty", false, {"watch", "x", "--log="},
                "The option --log needs a file name that is not empty."},
        Refused{"watch_virtual", true, {"watch", "x"},
                "keyurl-virtual's key is kept in a file and is never plugged in: watch is keyurl's, "
                "for real keys; use set."},
        Refused{"serial_virtual", true, {"set", "x", "--serial", "K"},
                "The option --serial chooses among keys that are plugged in; keyurl-virtual has one key, "
                "kept in its key file, with no serial number: use set without it."},
        Refused{"all_virtual", true, {"set", "x", "--all"},
                "The option --all chooses among keys that are plugged in; keyurl-virtual has one key, "
                "kept in its key file, with no serial number: use set without it."},
        Refused{"empty_url", false, {"set", "", "--all"},
                "The web address is empty, which would leave the key with none; give --empty in place of "
                "the address to store an empty one."},
        Refused{"key_type_with_list", true, {"--key-type", "3", "list"},
                "The option --key-type goes with the command set only, which keeps it in the key file."}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

}  // namespace
