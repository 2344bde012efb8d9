// A scripted run of the folder handlers on the generated account: a shared
// folder with a child, a generated thread moved into the child and counted
// in the parent, a member added, and the new folders' temporary ids mapped
// to the server's by the save.

#include <string>

#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, FoldersMadeFilledAndSharedThroughHandlers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  // A thread's entry in one of the user's folders.
  std::string entry;
  for (const FolderObject& object : account.folder_objects()) {
    if (!object.deleted() && ID::Type(object.object_id()) == proto::id::THREAD) {
      entry = object.id();
      break;
    }
  }
  ASSERT_FALSE(entry.empty());
  ASSERT_GT(account.users_size(), 1);
  const std::string user = account.users(1).id();
  std::string out;
  RunHandlers(
      "handler CREATE_SHARED_FOLDER title: \"Launch\"\n"
      "set parent_id $folder_id\n"
      "handler CREATE_CHILD_FOLDER parent_id: \"$parent_id\" title: \"Press\"\n"
      "handler MOVE_FOLDER_OBJECT folder_object_id: \"" +
          entry +
          "\" folder_id: \"$folder_id\"\n"
          "handler FOLDER_CONTAINED_THREAD_COUNT folder_id: \"$parent_id\"\n"
          "handler LOAD_DATA load_data_request { bulk_loads { type: FOLDER arg0: "
          "\"$folder_id\" } }\n"
          "handler UPDATE_FOLDER_MEMBERS folder_id: \"$parent_id\" add_user_ids: \"" +
          user + "\"\n",
      &out);
  // The child folder holds the moved thread, which the parent counts; the
  // new member joins the parent; the save maps the folders', entries' and
  // member's temporary ids.
  EXPECT_TRUE(InOrder(
      out,
      {"handler CREATE_SHARED_FOLDER: true", "  changes: ids 1, indexes 2, data.folders 1",
       "set: ok", "handler CREATE_CHILD_FOLDER: true",
       "  changes: ids 2, indexes 4, data.folders 1, data.folder_objects 1",
       "handler MOVE_FOLDER_OBJECT: true", "  changes: ids 2, indexes 3, data.folder_objects 2",
       "handler FOLDER_CONTAINED_THREAD_COUNT: true", "  response: thread_count: 1",
       "handler LOAD_DATA: true", "  objects: threads 1, documents 1, folders 1, folder_objects 1",
       "handler UPDATE_FOLDER_MEMBERS: true", "  changes: ids 1, indexes 1, data.folder_members 1",
       "push UPDATE_FROM_NETWORK: ids 6, indexes 11, temp_ids 5, index_temp_ids 8, "
       "data.folders 2, data.folder_objects 3, data.folder_members 1"}))
      << out;
  EXPECT_NE(out.find("  indexes: FolderObject/folder/temp:"), std::string::npos) << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
