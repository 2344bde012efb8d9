// A sign-out mid-script: the script's main loop ends the run after the
// line during which it came, in order, and wipes nothing.

#include <filesystem>
#include <string>

#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, ASignOutEndsTheScriptInOrderAndWipesNothing) {
  const struct {
    const char* script;
    std::vector<std::string> lines;
  } kCases[] = {
      // While updating: the stop comes first, then the views in order.
      {"start\nwait-sync\nview open 2\nview open 1\ncmd 2 send SIGN_OUT\ninbox\nstop\n",
       {"> cmd 2 send SIGN_OUT", "view 2: SignOut(true)", "cmd 2 send: sent as request 1",
        "sign-out requested: the script ends after line 5", "end: updating stopped",
        "view 1: closed", "view 2: closed", "end: account disposed",
        "script FAILED: a sign-out ended the script after line 5"}},
      // Updating stopped already: nothing more to stop.
      {"start\nwait-sync\nstop\nview open 1\n# the editor signs out\ncmd 1 send SIGN_OUT\n"
       "view close 1\n",
       {"stop: stopped", "view 1: SignOut(true)",
        "sign-out requested: the script ends after line 6", "view 1: closed",
        "end: account disposed", "script FAILED: a sign-out ended the script after line 6"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    std::string out;
    EXPECT_EQ(Run(c.script, &out), 1);
    EXPECT_TRUE(InOrder(out, c.lines));
    // The lines after it did not run; the stop at the end ran once.
    EXPECT_EQ(out.find("> inbox"), std::string::npos) << out;
    EXPECT_EQ(out.find("> view close"), std::string::npos) << out;
    EXPECT_EQ(out.find("end: updating stopped"), out.rfind("end: updating stopped"));
    EXPECT_NE(out.find(", sign-out requested\n"), std::string::npos) << out;
    // The replica is kept although the sign-out asked for its removal.
    bool replica = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/data")) {
      replica |= entry.path().extension() == ".0" && std::filesystem::is_directory(entry);
    }
    EXPECT_TRUE(replica) << out;
    std::filesystem::remove_all(dir_.path() + "/data");
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
