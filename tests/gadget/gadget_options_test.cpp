// keyurl-gadget's command line: the key options as keyurl-virtual takes
// them, the controller, the trace, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadget/gadget_options.h"

namespace {

bool Parse(std::vector<std::string> args, GadgetOptions* options, std::string* error) {
  args.insert(args.begin(), "keyurl-gadget");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseGadgetOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(GadgetOptions, TakeTheKeyOptionsOfKeyurlVirtual) {
  GadgetOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--key-file", "/tmp/k", "--key-type=3", "--password", "0123456789abcdef",
                     "--udc", "dummy_udc.0", "--serial", "KEY-2", "--trace"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.key_file, "/tmp/k");
  EXPECT_TRUE(o.have_key_type);
  EXPECT_EQ(o.key_type, 3);
  EXPECT_TRUE(o.have_password);
  EXPECT_EQ(o.password_high, 0x01234567u);
  EXPECT_EQ(o.password_low, 0x89ABCDEFu);
  EXPECT_EQ(o.udc, "dummy_udc.0");
  EXPECT_EQ(o.serial, "KEY-2");
  EXPECT_TRUE(o.trace);
}

// Every program of keyurl answers -V and -h as keyurl does.
TEST(GadgetOptions, ShortHelpAndVersionAsKeyurlHasThem) {
  for (const char* version : {"--version", "-V"}) {
    GadgetOptions o;
    std::string error;
    ASSERT_TRUE(Parse({version}, &o, &error)) << error;
    EXPECT_TRUE(o.version) << version;
  }
  for (const char* help : {"--help", "-h"}) {
    GadgetOptions o;
    std::string error;
    ASSERT_TRUE(Parse({help}, &o, &error)) << error;
    EXPECT_TRUE(o.help) << help;
  }
}

TEST(GadgetOptions, DefaultToTheVirtualKeysFileAndTheFirstController) {
  GadgetOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error)) << error;
  EXPECT_EQ(o.key_file, "");
  EXPECT_EQ(o.udc, "");
  EXPECT_EQ(o.serial, "0001");
  EXPECT_FALSE(o.have_key_type);
  EXPECT_FALSE(o.have_password);
  EXPECT_FALSE(o.trace);
}

TEST(GadgetOptions, RefuseWhatTheyDoNotTake) {
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--key-type", "256"}, "from 0 to 255"},
      {{"--key-type"}, "needs a key type"},
      // Empty would be the default key: an unset variable in a script must
      // not put the user's own key on the bus.
      {{"--key-file", ""}, "not empty"},
      {{"--key-file="}, "not empty"},
      {{"--password", "3A7C5E91"}, "16 hexadecimal digits"},
      {{"--udc", ""}, "--udc"},
      {{"--udc", "../x"}, "--udc"},
      // "." and ".." are in /sys/class/udc too, but are no controller.
      {{"--udc", ".."}, "--udc"},
      {{"--udc=."}, "--udc"},
      {{"--serial"}, "needs a serial number"},
      {{"--serial", ""}, "1 to 64 printable ASCII characters"},
      {{"--serial", std::string(65, 'A')}, "1 to 64 printable ASCII characters"},
      {{"--serial", "A\nB"}, "1 to 64 printable ASCII characters"},
      {{"--serial", "A\x7F"}, "1 to 64 printable ASCII characters"},
      {{"--serial", "\xC3\xA9t\xC3\xA9"}, "1 to 64 printable ASCII characters"},
      {{"--trace=1"}, "takes no value"},
      {{"--device", "/dev/hidraw0"}, "no option --device"},
      {{"set", "http://a/"}, "options only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    GadgetOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// What a host may show as the serial: any printable ASCII, up to the limit.
TEST(GadgetOptions, TakeAPrintableSerialUpToItsLimit) {
  for (const std::string& serial : {std::string("A"), std::string("key 2 (office)"),
                                   std::string(" ~!\"#$%/\\"), std::string(64, 'Z')}) {
    SCOPED_TRACE(serial);
    GadgetOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--serial", serial}, &o, &error)) << error;
    EXPECT_EQ(o.serial, serial);
  }
}

}  // namespace
