// The HID device record: opening a device path with its attributes and
// capabilities, undoing a partial open, and the feature reports that carry
// the key's requests and answers.
#include "key/device_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "key/commands.h"
#include "key/key_codes.h"
#include "tests/support/key_fixture.h"

namespace {

using Names = std::vector<std::string>;

// A path that no simulated interface carries, so CreateFileA fails on it and the open goes no
// further.
constexpr const char* kMissingPath =
    "\\\\?\\hid#vid_3689&pid_8762#9&ffffffff&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Every field of a record that holds something to release.
void ExpectEmptyRecord(const KeyDeviceRecord& record) {
  EXPECT_EQ(record.path, nullptr);
  EXPECT_EQ(record.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(record.preparsed, nullptr);
  EXPECT_EQ(record.feature, nullptr);
}

// All four access options are false, which the option cases below show gives CreateFileA no access
// rights, shared read and write, and no flags. The last argument, true, makes the open also fetch
// preparsed data, attributes and caps and allocate the feature buffer; with false only the device
// file is opened.
bool OpenAsTheLibraryDoes(const char* path, KeyDeviceRecord* record) {
  return OpenDeviceRecord(path, false, false, false, false, true, record);
}

// The calls of one device's open and close, without the feature exchanges.
Names DeviceCalls() {
  // The recorded calls whose names are in this list, in call order. The comparisons below match
  // whole subsequences of them, so an extra release or a changed order fails a test.
  return CallNames({"CreateFileA", "HidD_GetPreparsedData", "HidD_GetAttributes", "HidP_GetCaps",
                    "CloseHandle", "HidD_FreePreparsedData"});
}

// ---------------------------------------------------------------------------
// Opening and closing

using DeviceRecordOpen = KeyTest;

// Opening fails at CreateFileA, so none of the later steps are tried and there is nothing to undo.
TEST_F(DeviceRecordOpen, PathWithoutDeviceFailsAndHoldsNothing) {
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenAsTheLibraryDoes(kMissingPath, &record));
  ExpectEmptyRecord(record);
  EXPECT_EQ(DeviceCalls(), Names{"CreateFileA"});
}

TEST_F(DeviceRecordOpen, ReadsAttributesCapsAndKeepsItsOwnPathCopy) {
  // The fixture's default key has a 21-byte feature report. It is replaced here so that 33 can be
  // told apart from that default in the caps and the buffer size.
  sim::Reset();
  sim::AddKey(kKeyPath, &key, 33);
  // Set on the interface so that the VersionNumber checked below can only have come from the
  // attributes call.
  sim::Interface(kKeyPath)->version = 0x0217;
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));

  ASSERT_NE(record.path, nullptr);
  // If the record kept the caller's pointer, the overwrite below would change record.path as well.
  EXPECT_NE(record.path, path) << "the record must own a copy of the path";
  EXPECT_STREQ(record.path, kKeyPath);
  std::strcpy(path, "overwritten by the host");
  EXPECT_STREQ(record.path, kKeyPath);

  EXPECT_NE(record.handle, INVALID_HANDLE_VALUE);
  EXPECT_NE(record.preparsed, nullptr);
  EXPECT_EQ(record.attributes.VendorID, KEY_VENDOR_ID);
  EXPECT_EQ(record.attributes.ProductID, KEY_PRODUCT_ID);
  EXPECT_EQ(record.attributes.VersionNumber, 0x0217);
  EXPECT_EQ(record.caps.FeatureReportByteLength, 33);
  ASSERT_NE(record.feature, nullptr);
  // Twice the report length, all zero: requests rely on these zeros.
  for (int i = 0; i < 2 * 33; ++i) EXPECT_EQ(record.feature[i], 0) << "feature byte " << i;
  // No access rights, shared, synchronous.
  const auto opens = CallsNamed("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  // The four recorded numbers are access, sharing, creation disposition, and flags and attributes.
  // Flags 0 means no FILE_FLAG_OVERLAPPED, so I/O on the handle is synchronous.
  EXPECT_EQ(opens[0].num, (std::vector<unsigned long long>{
                              0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0}));

  // The sim counts what is still outstanding. One open holds one handle and one preparsed block
  // until CloseDeviceRecord releases them.
  EXPECT_EQ(sim::Live().handles, 1);
  EXPECT_EQ(sim::Live().preparsed, 1);
  CloseDeviceRecord(&record);
}

TEST_F(DeviceRecordOpen, CloseReleasesHandleThenPreparsedData) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  // Clearing here leaves only the calls that the close itself makes.
  sim::ClearCalls();
  CloseDeviceRecord(&record);

  ExpectEmptyRecord(record);
  // The handle is closed before the preparsed data is freed. The failed-open cases below release
  // in the same order.
  EXPECT_EQ(DeviceCalls(), (Names{"CloseHandle", "HidD_FreePreparsedData"}));
  // The sim records the device path as each call's argument, so this shows that both releases act
  // on this device's handle and data.
  for (const auto& call : sim::Calls()) EXPECT_EQ(call.arg, kKeyPath) << call.fn;
  EXPECT_EQ(sim::Live().handles, 0);
  EXPECT_EQ(sim::Live().preparsed, 0);
}

TEST_F(DeviceRecordOpen, WithoutInfoOnlyTheDeviceFileIsOpenedAndClosed) {
  KeyDeviceRecord record;
  // With the last argument false, no preparsed data, attributes or caps are fetched and no feature
  // buffer is made. Closing then has only the handle to release.
  ASSERT_TRUE(OpenDeviceRecord(path, false, false, false, false, false, &record));
  EXPECT_NE(record.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(record.preparsed, nullptr);
  EXPECT_EQ(record.feature, nullptr);
  CloseDeviceRecord(&record);
  EXPECT_EQ(DeviceCalls(), (Names{"CreateFileA", "CloseHandle"}));
}

// What reaches CreateFileA for each set of options. Every open the library
// itself makes is the first row: no access rights, shared, synchronous.
struct OpenOptionsCase {
  const char* name;
  // The options passed to OpenDeviceRecord.
  bool read, write, overlapped, exclusive;
  // The access, sharing and flags values that CreateFileA must receive for those options.
  unsigned long long access, sharing, flags;
};

class DeviceRecordOpenOptions : public KeyTest,
                                public ::testing::WithParamInterface<OpenOptionsCase> {};

TEST_P(DeviceRecordOpenOptions, ReachCreateFile) {
  const OpenOptionsCase& c = GetParam();
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenDeviceRecord(path, c.read, c.write, c.overlapped, c.exclusive, true, &record));
  CloseDeviceRecord(&record);

  const auto opens = CallsNamed("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].arg, kKeyPath);
  // access, sharing, creation disposition, flags and attributes
  EXPECT_EQ(opens[0].num,
            (std::vector<unsigned long long>{c.access, c.sharing, OPEN_EXISTING, c.flags}));
}

// gtest uses this to name the parameter in failure messages.
void PrintTo(const OpenOptionsCase& c, std::ostream* os) { *os << c.name; }

// Each option sets one CreateFileA bit on its own. Read gives GENERIC_READ, write gives
// GENERIC_WRITE, overlapped gives FILE_FLAG_OVERLAPPED, and exclusive turns sharing from
// read|write to 0.
INSTANTIATE_TEST_SUITE_P(
    Options, DeviceRecordOpenOptions,
    ::testing::Values(OpenOptionsCase{"LibraryOpen", false, false, false, false, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                      OpenOptionsCase{"Read", true, false, false, false, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                      OpenOptionsCase{"Write", false, true, false, false, GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                      OpenOptionsCase{"ReadWrite", true, true, false, false,
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                      OpenOptionsCase{"Overlapped", false, false, true, false, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED},
                      OpenOptionsCase{"Exclusive", false, false, false, true, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed open step undoes what the open had taken, in the order it took
// it, and leaves a record that needs no closing.
struct FailedStepCase {
  const char* name;
  // A bit set of sim operations that fail. Bits can be combined with |, as the exchange test does
  // with the two feature calls.
  unsigned failing;
  // The expected calls from DeviceCalls, the failing call included.
  Names calls;
};

class DeviceRecordFailedOpen : public KeyTest,
                               public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(DeviceRecordFailedOpen, ReleasesWhatItTookInOrder) {
  // Set after the fixture's setup so that the fixture's own key interface fails the chosen step.
  sim::Interface(kKeyPath)->failing = GetParam().failing;
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenAsTheLibraryDoes(path, &record));
  ExpectEmptyRecord(record);
  EXPECT_EQ(DeviceCalls(), GetParam().calls);
  // Only the releases are checked. The acquiring calls also carry the path, but a release with
  // another argument would free something the open never took.
  for (const auto& call : sim::Calls()) {
    if (call.fn == "CloseHandle" || call.fn == "HidD_FreePreparsedData") {
      EXPECT_EQ(call.arg, kKeyPath) << call.fn << " released something that is not the device's";
    }
  }
  EXPECT_EQ(sim::Live().handles, 0);
  EXPECT_EQ(sim::Live().preparsed, 0);
}

void PrintTo(const FailedStepCase& c, std::ostream* os) { *os << c.name << " fails"; }

// Take the Attributes case: CreateFileA and HidD_GetPreparsedData succeed and HidD_GetAttributes
// fails. The handle is closed, then the preparsed data is freed, and HidP_GetCaps is never
// reached.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceRecordFailedOpen,
    ::testing::Values(FailedStepCase{"Open", sim::kOpOpen, {"CreateFileA"}},
                      FailedStepCase{"PreparsedData",
                                     sim::kOpPreparsed,
                                     {"CreateFileA", "HidD_GetPreparsedData", "CloseHandle"}},
                      FailedStepCase{"Attributes",
                                     sim::kOpAttributes,
                                     {"CreateFileA", "HidD_GetPreparsedData", "HidD_GetAttributes",
                                      "CloseHandle", "HidD_FreePreparsedData"}},
                      FailedStepCase{"Caps",
                                     sim::kOpCaps,
                                     {"CreateFileA", "HidD_GetPreparsedData", "HidD_GetAttributes",
                                      "HidP_GetCaps", "CloseHandle", "HidD_FreePreparsedData"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Feature exchange on an opened record

using DeviceRecordExchange = KeyTest;

// The caller's byte 0 is 0xEE, and the report still goes out with KEY_REQUEST_REPORT_ID there. The
// length 1 counts only the bytes after byte 0, so just the command byte is copied.
TEST_F(DeviceRecordExchange, RequestCarriesReportIdTwoNotTheCallersByteZero) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  const unsigned char request[2] = {0xEE, KEY_CMD_QUERY_TYPE};
  EXPECT_TRUE(SendKeyRequest(&record, request, 1));
  CloseDeviceRecord(&record);

  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  // 21 is the fixture key's feature report length. Every byte past the command must be zero, which
  // is why the open zeroes the feature buffer.
  std::vector<std::uint8_t> expected(21, 0);
  expected[0] = KEY_REQUEST_REPORT_ID;
  expected[1] = KEY_CMD_QUERY_TYPE;
  EXPECT_EQ(reports[0], expected);
}

TEST_F(DeviceRecordExchange, AnswerByteZeroIsWhatTheDevicePutThere) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  // The host asks with report ID 1 in byte 0; the key answers over it.
  key.answer[0] = 0x5A;
  key.answer[1] = 0xC3;
  key.answer[2] = 0x7E;
  // 0xAA is pre-filled so that an untouched byte would show up as a mismatch.
  unsigned char answer[3] = {0xAA, 0xAA, 0xAA};
  EXPECT_TRUE(ReadKeyResponse(&record, answer, 3));
  CloseDeviceRecord(&record);
  EXPECT_EQ(answer[0], 0x5A);
  EXPECT_EQ(answer[1], 0xC3);
  EXPECT_EQ(answer[2], 0x7E);

  const auto reads = CallsNamed("HidD_GetFeature");
  ASSERT_EQ(reads.size(), 1u);
  // The sim records the buffer length given to HidD_GetFeature in num[0] and that call's result in
  // num[1].
  EXPECT_EQ(reads[0].num[0], 21u) << "the answer report moves FeatureReportByteLength bytes";
  EXPECT_EQ(reads[0].num[1], 1u) << "the device did not accept the read";
}

// Zero is also a value a host could leave in byte 0, so this separates the key's zero from a byte
// that was never copied.
TEST_F(DeviceRecordExchange, AnswerFromAKeyThatSaysZeroIsZeroNotTheReportId) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  key.answer[0] = 0x00;
  unsigned char answer[1] = {0xAA};
  EXPECT_TRUE(ReadKeyResponse(&record, answer, 1));
  CloseDeviceRecord(&record);
  EXPECT_EQ(answer[0], 0x00);
}

TEST_F(DeviceRecordExchange, FailedFeatureCallsAreReportedAsFalse) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  // Both bits are set so that each call fails on its own. The check below shows that the read is
  // still attempted after the failed send.
  sim::Interface(kKeyPath)->failing = sim::kOpSetFeature | sim::kOpGetFeature;
  const unsigned char request[2] = {0, KEY_CMD_QUERY_TYPE};
  unsigned char answer[1] = {};
  EXPECT_FALSE(SendKeyRequest(&record, request, 1));
  EXPECT_FALSE(ReadKeyResponse(&record, answer, 1));
  CloseDeviceRecord(&record);
  EXPECT_EQ(CallNames({"HidD_SetFeature", "HidD_GetFeature"}),
            (Names{"HidD_SetFeature", "HidD_GetFeature"}));
}

// An answer longer than the device's feature report would be made of bytes
// the device never returned: the read fails instead.
struct ShortAnswerCase {
  // The length the sim key reports in its caps.
  std::uint16_t feature_length;
  // How many answer bytes the caller asks for. It is at most 8, the size of the test's answer
  // buffer.
  int answer_length;
  // Whether the read should succeed for this pair.
  bool read_ok;
};

class DeviceRecordShortAnswer : public KeyTest,
                                public ::testing::WithParamInterface<ShortAnswerCase> {};

TEST_P(DeviceRecordShortAnswer, ReadFailsWhenTheAnswerDoesNotFitTheReport) {
  const ShortAnswerCase& c = GetParam();
  sim::Reset();
  // Re-created here because the record takes its feature length from the caps at open time.
  sim::AddKey(kKeyPath, &key, c.feature_length);
  key.answer[0] = 0x11;
  key.answer[1] = 0x22;
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenAsTheLibraryDoes(path, &record));
  unsigned char answer[8] = {};
  EXPECT_EQ(ReadKeyResponse(&record, answer, c.answer_length), c.read_ok)
      << "report " << c.feature_length << ", answer " << c.answer_length;
  CloseDeviceRecord(&record);
  if (c.read_ok) {
    EXPECT_EQ(answer[0], 0x11);
    if (c.answer_length > 1) {
      EXPECT_EQ(answer[1], 0x22);
    }
  }
}

void PrintTo(const ShortAnswerCase& c, std::ostream* os) {
  *os << "report " << c.feature_length << ", answer " << c.answer_length;
}

// The read succeeds only when the answer length is no more than the report length. So (1,1) and
// (2,2) succeed, while (1,2), (1,8), (2,8) and the zero-length report (0,1) fail.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DeviceRecordShortAnswer,
    ::testing::Values(ShortAnswerCase{0, 1, false}, ShortAnswerCase{1, 2, false},
                      ShortAnswerCase{1, 8, false}, ShortAnswerCase{2, 8, false},
                      ShortAnswerCase{1, 1, true}, ShortAnswerCase{2, 2, true}));

// ---------------------------------------------------------------------------
// Reports as the commands send them, on keys with different report lengths

enum class Command { kQueryType, kWriteByte, kWriteBlock8, kWriteBlock7, kWriteBlock3 };

// Used both in the printed parameter and in the generated test names.
const char* CommandName(Command command) {
  switch (command) {
    case Command::kQueryType:
      return "QueryType";
    case Command::kWriteByte:
      return "WriteByte";
    case Command::kWriteBlock8:
      return "WriteBlock8";
    case Command::kWriteBlock7:
      return "WriteBlock7";
    case Command::kWriteBlock3:
      return "WriteBlock3";
  }
  return "?";
}

// Report bytes 0..last_field carry the request; everything after must be 0.
int LastFieldByte(Command command) {
  switch (command) {
    case Command::kQueryType:
      return 1;
    case Command::kWriteByte:
      return 12;
    case Command::kWriteBlock8:
      return 20;
    case Command::kWriteBlock7:
      return 19;
    case Command::kWriteBlock3:
      return 15;
  }
  return 0;
}

// The values are distinct and nonzero, so block bytes cannot be mistaken for the zero padding
// around them.
constexpr std::uint8_t kBlockData[8] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};

// Each command opens the key by path, exchanges one request and answer, and closes again. The int
// it returns is what the tests compare with KEY_SUCCESS or an error code.
int RunCommand(Command command, char* device_path) {
  std::int32_t type = -1;
  switch (command) {
    case Command::kQueryType:
      return QueryKeyType(&type, device_path);
    case Command::kWriteByte:
      return WriteKeyByte(0xA5, 300, kPassword, device_path);
    case Command::kWriteBlock8:
      return WriteKeyBlock(kBlockData, 330, 8, kPassword, device_path);
    case Command::kWriteBlock7:
      return WriteKeyBlock(kBlockData, 330, 7, kPassword, device_path);
    case Command::kWriteBlock3:
      return WriteKeyBlock(kBlockData, 330, 3, kPassword, device_path);
  }
  return 1;
}

struct ReportCase {
  std::uint16_t feature_length;
  Command command;
  int result;  // 0, or the code when the request does not fit
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << CommandName(c.command) << " on a report of " << c.feature_length << " bytes";
}

// For example, "WriteBlock8Report21". Each pair of command and length is named once per suite.
std::string ReportCaseName(const ::testing::TestParamInfo<ReportCase>& info) {
  return std::string(CommandName(info.param.command)) + "Report" +
         std::to_string(info.param.feature_length);
}

class DeviceRecordReports : public KeyTest, public ::testing::WithParamInterface<ReportCase> {
 protected:
  // Runs after KeyTest's setup so that the key it adds, with this case's feature length, replaces
  // the default one before the command opens it.
  void SetUp() override {
    KeyTest::SetUp();
    sim::Reset();
    sim::AddKey(kKeyPath, &key, GetParam().feature_length);
  }
};

TEST_P(DeviceRecordReports, RequestFillsExactlyOneReportWithZerosPastItsFields) {
  const ReportCase& c = GetParam();
  ASSERT_EQ(RunCommand(c.command, path), KEY_SUCCESS);

  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  // The request is sent as a whole report, not trimmed to its fields.
  ASSERT_EQ(r.size(), c.feature_length) << "the request must move FeatureReportByteLength bytes";
  EXPECT_EQ(r[0], KEY_REQUEST_REPORT_ID);
  for (std::size_t i = static_cast<std::size_t>(LastFieldByte(c.command)) + 1; i < r.size(); ++i)
    EXPECT_EQ(r[i], 0) << "report byte " << i << " lies past the request";
  if (c.command != Command::kQueryType) {
    // Bytes 5 to 12 carry kPassword unchanged for every command except QueryType.
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 5, r.begin() + 13),
              std::vector<std::uint8_t>(kPassword, kPassword + 8));
  }

  const auto reads = CallsNamed("HidD_GetFeature");
  ASSERT_EQ(reads.size(), 1u);
  // The read uses the same length as the send, taken from the caps.
  EXPECT_EQ(reads[0].num[0], c.feature_length) << "the answer must move the same length";
}

// Lengths of 21, 33 and 64 fit every command. The last three rows sit exactly at the minimum of
// one more than LastFieldByte: 20 for WriteBlock7, 13 for WriteByte and 2 for QueryType.
INSTANTIATE_TEST_SUITE_P(
    Fitting, DeviceRecordReports,
    ::testing::Values(
        ReportCase{21, Command::kQueryType, 0}, ReportCase{21, Command::kWriteByte, 0},
        ReportCase{21, Command::kWriteBlock8, 0}, ReportCase{21, Command::kWriteBlock3, 0},
        ReportCase{33, Command::kQueryType, 0}, ReportCase{33, Command::kWriteByte, 0},
        ReportCase{33, Command::kWriteBlock8, 0}, ReportCase{33, Command::kWriteBlock3, 0},
        ReportCase{64, Command::kQueryType, 0}, ReportCase{64, Command::kWriteByte, 0},
        ReportCase{64, Command::kWriteBlock8, 0}, ReportCase{64, Command::kWriteBlock3, 0},
        // Just long enough: the last field byte is the report's last.
        ReportCase{20, Command::kWriteBlock7, 0}, ReportCase{13, Command::kWriteByte, 0},
        ReportCase{2, Command::kQueryType, 0}),
    ReportCaseName);

// A request that does not fit the device's report would reach the key cut
// short (a truncated password or data): nothing is sent and the command fails.
using DeviceRecordRequestTooLong = DeviceRecordReports;

// The open and close still happen in full, and the length check falls between them. So the caps
// are read, nothing is exchanged, and the record is still released.
TEST_P(DeviceRecordRequestTooLong, IsNotSent) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(RunCommand(c.command, path), c.result);
  EXPECT_EQ(CallNames({"HidD_SetFeature", "HidD_GetFeature"}), Names{})
      << "nothing may be exchanged";
  // Counts the requests the key model received, which confirms no feature report reached the key.
  EXPECT_EQ(key.requests, 0u);
  EXPECT_EQ(DeviceCalls(), (Names{"CreateFileA", "HidD_GetPreparsedData", "HidD_GetAttributes",
                                  "HidP_GetCaps", "CloseHandle", "HidD_FreePreparsedData"}));
}

// Each length is one or more short of the minimum. WriteBlock8 needs 21 and gets 20, 16 or 0.
// WriteBlock3 needs 16 and gets 15, WriteByte needs 13 and gets 12 or 0, and QueryType needs 2 and
// gets 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    NotFitting, DeviceRecordRequestTooLong,
    ::testing::Values(ReportCase{20, Command::kWriteBlock8, KEY_ERR_REQUEST_FAILED},
                      ReportCase{16, Command::kWriteBlock8, KEY_ERR_REQUEST_FAILED},
                      ReportCase{0, Command::kWriteBlock8, KEY_ERR_REQUEST_FAILED},
                      ReportCase{15, Command::kWriteBlock3, KEY_ERR_REQUEST_FAILED},
                      ReportCase{12, Command::kWriteByte, KEY_ERR_REQUEST_FAILED},
                      ReportCase{0, Command::kWriteByte, KEY_ERR_REQUEST_FAILED},
                      ReportCase{1, Command::kQueryType, KEY_ERR_REQUEST_FAILED},
                      ReportCase{0, Command::kQueryType, KEY_ERR_REQUEST_FAILED}),
    ReportCaseName);

// A failed exchange is reported with the command's own code and the record
// is closed all the same.
struct ExchangeFailureCase {
  const char* name;
  Command command;
  unsigned failing;
  int result;
};

class DeviceRecordExchangeFailure : public KeyTest,
                                    public ::testing::WithParamInterface<ExchangeFailureCase> {};

TEST_P(DeviceRecordExchangeFailure, GivesTheCommandsCodeAndClosesTheRecord) {
  sim::Interface(kKeyPath)->failing = GetParam().failing;
  EXPECT_EQ(RunCommand(GetParam().command, path), GetParam().result);
  // A failed send ends the exchange before any read, while a failed read follows a successful
  // send.
  const Names expected_exchange = GetParam().failing == sim::kOpSetFeature
                                      ? Names{"HidD_SetFeature"}
                                      : Names{"HidD_SetFeature", "HidD_GetFeature"};
  EXPECT_EQ(CallNames({"HidD_SetFeature", "HidD_GetFeature"}), expected_exchange);
  // A single CloseHandle shows the record was closed on the failure path too.
  EXPECT_EQ(CallNames({"CloseHandle"}).size(), 1u);
}

void PrintTo(const ExchangeFailureCase& c, std::ostream* os) { *os << c.name; }

// QueryType reports KEY_ERR_REQUEST_FAILED whichever call fails. The two write commands report
// KEY_ERR_RESPONSE_FAILED when only the read fails.
INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceRecordExchangeFailure,
    ::testing::Values(ExchangeFailureCase{"QueryTypeSend", Command::kQueryType, sim::kOpSetFeature,
                                          KEY_ERR_REQUEST_FAILED},
                      ExchangeFailureCase{"QueryTypeRead", Command::kQueryType, sim::kOpGetFeature,
                                          KEY_ERR_REQUEST_FAILED},
                      ExchangeFailureCase{"WriteByteSend", Command::kWriteByte, sim::kOpSetFeature,
                                          KEY_ERR_REQUEST_FAILED},
                      ExchangeFailureCase{"WriteByteRead", Command::kWriteByte, sim::kOpGetFeature,
                                          KEY_ERR_RESPONSE_FAILED},
                      ExchangeFailureCase{"WriteBlockSend", Command::kWriteBlock8,
                                          sim::kOpSetFeature, KEY_ERR_REQUEST_FAILED},
                      ExchangeFailureCase{"WriteBlockRead", Command::kWriteBlock8,
                                          sim::kOpGetFeature, KEY_ERR_RESPONSE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
