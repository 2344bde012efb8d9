// A scripted run of the contact, snapshot and version handlers on the
// generated account: device contacts saved and found in the address book,
// a local snapshot of a document saved and listed, and a document version
// restored through the server.

#include <string>

#include "api.pb.h"
#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, ContactsSnapshotsAndVersionsThroughHandlers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  // A document edit the account's messages recorded, and its document.
  std::string message_id;
  std::string thread_id;
  for (const Message& message : account.messages()) {
    if (message.type() == proto::threads::MessageEnum::EDIT_DOCUMENT) {
      message_id = message.id();
      thread_id = message.thread_id();
      break;
    }
  }
  ASSERT_FALSE(message_id.empty());
  Document document;
  for (const Document& candidate : account.documents()) {
    if (candidate.thread_id() == thread_id) document = candidate;
  }
  ASSERT_FALSE(document.id().empty());
  // The server answers the restore with the document as it was.
  proto::api::SyncerResponse restored;
  Document* old = restored.mutable_payloads()->add_documents();
  *old = document;
  old->set_sequence(document.sequence() + 1000000);
  old->set_title("Restored plan");
  Write("restored.bin", restored.SerializeAsString());
  std::string out;
  RunHandlers(
      "handler SAVE_DEVICE_CONTACTS contacts { name: \"Rosa Fenn\" emails: "
      "\"rosa@fenn.example\" phone_numbers: \"+15550100\" }\n"
      "handler ADDRESS_BOOK_CONTACT_GET ids: \"rosa@fenn.example\" ids: \"+15550100\" "
      "ids: \"nobody@fenn.example\"\n"
      "handler SAVE_LOCAL_DOCUMENT_SNAPSHOT document_id: \"" +
          document.id() +
          "\" snapshot_time_usec: 1700000000000000 dom: \"<p>draft</p>\"\n"
          "handler GET_LOCAL_DOCUMENT_SNAPSHOTS document_id: \"" +
          document.id() +
          "\"\n"
          "answer restore-version restored.bin\n"
          "handler RESTORE_DOCUMENT_VERSION message_id: \"" +
          message_id + "\"\n",
      &out);
  // The contact is found by its address and its number, the unknown
  // address not at all; the snapshot lists with its markup; the restored
  // document reaches the editor as a network update while the handler runs.
  const std::string contact =
      "contacts { name: \"Rosa Fenn\" emails: \"rosa@fenn.example\" phone_numbers: "
      "\"+15550100\" id: \"rosa@fenn.example\" }";
  EXPECT_TRUE(InOrder(
      out,
      {"handler SAVE_DEVICE_CONTACTS: true", "  changes: indexes 2",
       "handler ADDRESS_BOOK_CONTACT_GET: true", "  response: " + contact + " " + contact,
       "handler SAVE_LOCAL_DOCUMENT_SNAPSHOT: true", "handler GET_LOCAL_DOCUMENT_SNAPSHOTS: true",
       "answer: queued", "> handler RESTORE_DOCUMENT_VERSION message_id: \"" + message_id + "\"",
       "push UPDATE_FROM_NETWORK: ids 1, data.documents 1",
       "handler RESTORE_DOCUMENT_VERSION: true"}))
      << out;
  EXPECT_NE(out.find("  response: snapshots { snapshots { document_data { } snapshot_time_usec: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" dom: \"<p>draft</p>\" } }\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
