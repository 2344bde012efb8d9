// A scripted run of the document handlers on the generated account: a
// document made in a new shared folder and listed there, and a section the
// editor adds to a generated document.

#include <string>

#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, DocumentsMadeAndEditedThroughHandlers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  // A generated document.
  Thread thread;
  for (const Thread& candidate : account.threads()) {
    if (!candidate.deleted() && candidate.has_document_id()) {
      thread = candidate;
      break;
    }
  }
  ASSERT_FALSE(thread.id().empty());
  std::string out;
  RunHandlers(
      "handler CREATE_SHARED_FOLDER title: \"Plans\"\n"
      "handler CREATE_DOCUMENT title: \"Roadmap\" folder_id: \"$folder_id\"\n"
      "handler LOAD_DATA load_data_request { bulk_loads { type: FOLDER arg0: "
      "\"$folder_id\" } }\n"
      "handler UPDATE_FROM_EDITOR thread_id: \"" +
          thread.id() + "\" document_id: \"" + thread.document_id() +
          "\" document_data { sections { id: \"" + ID::NewTempId(proto::id::SECTION) +
          "\" alt_rtml: \"a new paragraph\" } }\n",
      &out);
  // The new document's thread is the new folder's one entry; the save maps
  // the temporary ids of the five new objects and of the editor's section.
  EXPECT_TRUE(InOrder(
      out,
      {"handler CREATE_SHARED_FOLDER: true", "handler CREATE_DOCUMENT: true",
       "handler LOAD_DATA: true", "  objects: threads 1, documents 1, folders 1, folder_objects 1",
       "handler UPDATE_FROM_EDITOR: true", "  changes: ids 1, indexes 1, data.sections 1",
       "push UPDATE_FROM_NETWORK: ids 6, indexes 21, temp_ids 6, index_temp_ids 12, "
       "data.threads 1, data.thread_members 1, data.documents 1, data.folders 1, "
       "data.folder_objects 1"}))
      << out;
  EXPECT_NE(out.find("  response: thread_id: \"temp:"), std::string::npos) << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
