// A scripted run of the workgroup and user profile handlers on the
// generated account: a workgroup made with two users and loaded with its
// members, an emoji picked by the user, and a profile edit the server
// accepts or refuses.

#include <string>

#include "api.pb.h"
#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, AWorkgroupMadeAndTheProfileEditedThroughHandlers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  ASSERT_GT(account.users_size(), 2);
  const std::string first = account.users(1).id();
  const std::string second = account.users(2).id();
  // The account belongs to no company yet; the workgroup names one.
  const std::string company = ID::NewId(proto::id::COMPANY, "");
  proto::api::AccountResponse accepted;
  Write("accepted.bin", accepted.SerializeAsString());
  proto::api::AccountResponse refused;
  refused.mutable_error()->set_message("that name is taken");
  Write("refused.bin", refused.SerializeAsString());
  std::string out;
  RunHandlers(
      "handler CREATE_WORKGROUP name: \"Planning\" company_id: \"" + company + "\" user_ids: \"" +
          first + "\" user_ids: \"" + second +
          "\"\n"
          "handler LOAD_DATA load_data_request { bulk_loads { type: WORKGROUP arg0: "
          "\"$workgroup_id\" } }\n"
          "handler UPDATE_USER recently_picked_emojis { emoji_name: \"tada\" last_use_usec: "
          "1700000000000000 }\n"
          "serve account accepted.bin\n"
          "handler EDIT_PROFILE name: \"Ada Quill\" job_title: \"Editor\"\n"
          "serve account refused.bin\n"
          "handler EDIT_PROFILE name: \"Ada\"\n",
      &out);
  // The workgroup with both members, loaded by its temporary id with its
  // folder; the picked emoji changes the user; the accepted edit answers
  // nothing, the refused one the server's message.
  EXPECT_TRUE(InOrder(
      out, {"handler CREATE_WORKGROUP: true",
            "  changes: ids 3, indexes 6, data.workgroups 1, data.workgroup_members 2",
            "handler LOAD_DATA: true", "  objects: folders 1, workgroups 1",
            "handler UPDATE_USER: true", "  changes: ids 1, data.users 1", "serve: queued",
            "handler EDIT_PROFILE: true", "  response: (empty)", "serve: queued",
            "handler EDIT_PROFILE: true", "  response: error_message: \"that name is taken\""}))
      << out;
  EXPECT_NE(out.find("  response: workgroup_id: \"temp:"), std::string::npos) << out;
  EXPECT_NE(out.find("  indexes: Thread/workgroup/temp:"), std::string::npos) << out;
  // The save's answer maps the workgroup's and its members' temporary ids
  // and carries the user with the emoji.
  EXPECT_NE(out.find("temp_ids 3, index_temp_ids 1, data.users 1, data.workgroups 1, "
                     "data.workgroup_members 2"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
