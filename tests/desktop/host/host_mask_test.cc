// The masked output: what differs between runs is replaced, the rest kept
// as it is, lines written only once complete.

#include "desktop/host/host_mask.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace syncer {
namespace host {
namespace {

TEST(HostMaskTest, RunDependentPartsAreMaskedAndTheRestKept) {
  const struct {
    const char* line;
    const char* masked;
  } kCases[] = {
      {"random_seed: \"0f8fad5b-d9cb-469f-a165-70867728950e\"", "random_seed: \"<guid>\""},
      {"  response: thread_id: \"temp:Tab12cd\" changes",
       "  response: thread_id: \"temp:<id>\" changes"},
      {"ids [temp:A:Xyz0a1b, temp:s:temp:Rab:Cd]", "ids [temp:<id>, temp:<id>]"},
      {"from https://127.0.0.1:40123 (the loopback", "from https://127.0.0.1:<port> (the loopback"},
      {"  replica:    /tmp/x/syncer-host-Ab3dE9/U.2.0 (2009580 bytes)",
       "  replica:    <tmp>/U.2.0 (<n> bytes)"},
      {"report: /tmp/diagnostic-q1W2e3", "report: <tmp>/diagnostic"},
      {"  time:       start 0.08 s, sync 12.50 s, total 1.39 s",
       "  time:       start <time>, sync <time>, total <time>"},
      {"message { created_usec: 1735400000000000 sent_time: -5 }",
       "message { created_usec: <time> sent_time: <time> }"},
      {"{\"updated_usec\": 17}", "{\"updated_usec\": <time>}"},
      {"messages { level: INFO file: \"../../a.cc\" line: 232 function: \"bool F(const int &)\" "
       "message: \"Opened\" time: 1798464804099587 }",
       "messages { level: INFO <source> message: \"Opened\" time: <time> }"},
      {"href=\\'?ver=1798464804989390\\' a=\\'x.js?v=2&ver=17\\'",
       "href=\\'?ver=<time>\\' a=\\'x.js?v=2&ver=<time>\\'"},
      {"  front end:  18 editor pushes (18 change sets), 2 notifications",
       "  front end:  <n> editor pushes (<n> change sets), 2 notifications"},
      // Counts and sizes elsewhere are the account's, the same every run.
      {"  resources:  /r (20 files, 6502784 bytes)", "  resources:  /r (20 files, 6502784 bytes)"},
      {"seed objects: users 1, threads 30", "seed objects: users 1, threads 30"},
      {"message: \"syncer_host 1.0.0 started (process 4711): syncer_host --script /src/a.script\" "
       "time: 5",
       "message: \"syncer_host 1.0.0 started (process <pid>): <command line>\" time: <time>"},
      {"notification \"a\": \"b\" (object T, message M, 5000 ms)",
       "notification \"a\": \"b\" (object T, message M, 5000 ms)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MaskLine(c.line), c.masked) << c.line;
  }
}

// A handler's answer may carry a long text without spaces, such as the
// diagnostic report in base64: masking it must neither overflow the stack
// nor leave a temporary folder behind it unmasked.
TEST(HostMaskTest, LongRunsWithoutSpacesAreMasked) {
  const std::string run(200000, 'A');
  EXPECT_EQ(MaskLine("  response: report: \"" + run + "\""), "  response: report: \"" + run + "\"");
  EXPECT_EQ(MaskLine(run + "/syncer-host-Ab3dE9/x " + run + "/diagnostic-q1W2e3"),
            "<tmp>/x <tmp>/diagnostic");
  EXPECT_TRUE(KeepLine("  response: " + run));
  EXPECT_FALSE(KeepLine("push UPDATE_FROM_NETWORK: " + run));
}

TEST(HostMaskTest, TheNetworksChangeSetsAreLeftOutOtherPushesKept) {
  std::ostringstream out;
  {
    MaskedStream masked(&out);
    masked.stream() << "push UPDATE_FROM_NETWORK: data.parcels 52\n"
                    << "view 2: ToJsMessage(UPDATE_FROM_NETWORK: ids 3)\n"
                    << "push UPDATE_FROM_HANDLER: ids 2\n"
                    << "view 1: ToJsMessage(op: OP_11)\n"
                    << "at 127.0.0.1:" << 555 << "\n"
                    << "unfinished 0.5 s";
    masked.stream().flush();
    // Only complete lines are written before the object goes.
    EXPECT_EQ(out.str(),
              "push UPDATE_FROM_HANDLER: ids 2\nview 1: ToJsMessage(op: OP_11)\n"
              "at 127.0.0.1:<port>\n");
  }
  EXPECT_EQ(out.str(),
            "push UPDATE_FROM_HANDLER: ids 2\nview 1: ToJsMessage(op: OP_11)\n"
            "at 127.0.0.1:<port>\nunfinished <time>");
}

}  // namespace
}  // namespace host
}  // namespace syncer
