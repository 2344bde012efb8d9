// A scripted run of the read state, stars and thread lifecycle handlers on
// the generated account: every thread read, one unread again, a thread
// starred into the user's starred folder, a document thread deleted into
// the trash, and the edits saved.

#include <cstdint>
#include <set>
#include <string>

#include "api.pb.h"
#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, ThreadsReadStarredAndDeletedThroughHandlers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  const std::string self = LocalService(kHostAccountSeed).user_id();
  // The server's later copy of the user names its starred folder; the
  // generated one names none.
  User user;
  for (const User& candidate : account.users()) {
    if (candidate.id() == self) user = candidate;
  }
  ASSERT_FALSE(user.desktop_folder_id().empty());
  ASSERT_FALSE(user.trash_folder_id().empty());
  user.set_starred_folder_id(user.desktop_folder_id());
  user.set_sequence(user.sequence() + 1000000);
  // A chat not yet in the starred folder, and a document.
  std::set<std::string> starred;
  for (const FolderObject& entry : account.folder_objects()) {
    if (entry.folder_id() == user.starred_folder_id() && !entry.deleted()) {
      starred.insert(entry.object_id());
    }
  }
  std::string chat;
  std::string document;
  for (const Thread& thread : account.threads()) {
    if (thread.deleted()) continue;
    if (thread.thread_class() == proto::threads::ThreadEnum::DOCUMENT) {
      if (document.empty()) document = thread.id();
    } else if (chat.empty() && starred.count(thread.id()) == 0) {
      chat = thread.id();
    }
  }
  ASSERT_FALSE(chat.empty());
  ASSERT_FALSE(document.empty());
  // The server's copy of the chat with its latest message unread.
  Thread unread;
  for (const Thread& thread : account.threads()) {
    if (thread.id() == chat) unread = thread;
  }
  for (const Message& message : account.messages()) {
    if (message.thread_id() == chat &&
        message.sequence() >= unread.inbox_record().snippet_message().sequence()) {
      *unread.mutable_inbox_record()->mutable_snippet_message() = message;
    }
  }
  ASSERT_TRUE(unread.inbox_record().has_snippet_message());
  const int64_t latest = unread.inbox_record().snippet_message().sequence();
  unread.mutable_inbox_record()->set_max_inbox_visible_message_sequence(latest);
  unread.set_seen_message_sequence(latest - 1);
  unread.set_unread_count(1);
  unread.set_sequence(unread.sequence() + 1000000);
  proto::api::SyncerResponse frame;
  *frame.mutable_payloads()->add_users() = user;
  *frame.mutable_payloads()->add_threads() = unread;
  Write("update.bin", frame.SerializeAsString());
  std::string out;
  RunHandlers(
      "handler MARK_ALL_THREADS_READ\n"
      "handler LOAD_DATA load_data_request { bulk_loads { type: INBOX } }\n"
      "handler MARK_ALL_THREADS_READ\n"
      "handler THREAD_MARK_AS_UNREAD thread_id: \"" +
          chat +
          "\"\n"
          "handler STAR object_id: \"" +
          chat +
          "\" starred: true\n"
          "handler LOAD_DATA load_data_request { bulk_loads { type: FOLDER arg0: \"" +
          user.starred_folder_id() +
          "\" } }\n"
          "handler DELETE_THREAD thread_id: \"" +
          document +
          "\"\n"
          "handler LOAD_DATA load_data_request { bulk_loads { type: FOLDER arg0: \"" +
          user.trash_folder_id() + "\" } }\n",
      &out, "frame update.bin\n");
  // The chat the server's copy left unread is read, and a second pass finds
  // nothing unread; the chat is unread again from its latest message;
  // the star files the chat in the starred folder, which loads with one
  // entry more; the deleted document is the trash's only entry.
  EXPECT_TRUE(InOrder(
      out,
      {"push UPDATE_FROM_NETWORK: ids 2, indexes 14, data.users 1, data.threads 1", "frame: ok",
       "handler MARK_ALL_THREADS_READ: true", "  changes: ids 1, indexes 14, data.threads 1",
       "handler LOAD_DATA: true", "  indexes: Thread/all " + std::to_string(account.threads_size()),
       "handler MARK_ALL_THREADS_READ: true", "  changes: empty",
       "handler THREAD_MARK_AS_UNREAD: true",
       "  changes: ids 2, indexes 16, data.threads 1, data.messages 1", "handler STAR: true",
       "handler LOAD_DATA: true",
       "  indexes: FolderObject/folder/" + user.starred_folder_id() + " " +
           std::to_string(starred.size() + 1),
       "handler DELETE_THREAD: true", "handler LOAD_DATA: true",
       "  objects: threads 1, documents 1, folders 1, folder_objects 1",
       "  indexes: FolderObject/folder/" + user.trash_folder_id() + " 1"}))
      << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
