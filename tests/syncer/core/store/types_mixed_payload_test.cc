// A realistic account written object by object through the store's write
// path, as a server payload is applied, and the editor's main lists read
// back from the "index/" entries: the inbox, the chats and unread chats with
// the badge, the folders and their entries, the contacts, a thread's
// messages and a document's sections.

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/order.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

// (sort key, id) pairs in list order: descending or ascending sort key, then
// ascending id, as the entries' keys order them.
template <typename Key>
std::vector<std::string> Ordered(std::vector<std::pair<Key, std::string>> entries,
                                 bool descending) {
  // The id breaks ties in ascending order whichever way the sort key runs, so flipping the whole
  // comparison for descending lists would give wrong results on equal keys.
  std::sort(entries.begin(), entries.end(), [descending](const auto& a, const auto& b) {
    if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
    return a.second < b.second;
  });
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.second);
  return ids;
}

// Channels are not chats here, so they count neither for the chat lists nor for the badge.
bool IsChat(const Thread& thread) {
  return thread.thread_class() == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT ||
         thread.thread_class() == proto::threads::ThreadEnum_Class_GROUP_CHAT;
}

TEST(MixedPayloadTest, EditorListsOfARealisticAccount) {
  testing::AccountGenerator generator(17);
  Payload payload;
  generator.Fill(testing::AccountSize::Medium(), &payload);
  // Every third chat has unread messages.
  int chats = 0;
  for (Thread& thread : *payload.mutable_threads()) {
    // The counter moves only for chats, since && skips the right side otherwise: chats 0, 3, 6 and
    // so on get the count. The payload is edited before it is saved, so the expected lists below
    // are built from the same data.
    if (IsChat(thread) && chats++ % 3 == 0) thread.set_unread_count(2);
  }

  testing::TestStore store(generator.user_id());
  ASSERT_TRUE(types::ForEachPayloadObject(
      payload, [&store](const std::string&, const Type&, const google::protobuf::Message& object) {
        Changes changes(Changes::SOURCE_NETWORK);
        // Each object gets its own Changes, which is not looked at afterwards; the save's result
        // goes back to the walk, whose own result is asserted.
        return store.storage()->SaveObject(object, &changes);
      }));
  Indexes indexes(store.db());
  auto ids = [&indexes](const std::string& list) {
    std::vector<std::string> result;
    indexes.ReadIds(list, &result);
    return result;
  };

  std::vector<std::pair<uint64_t, std::string>> inbox, chat_list, unread;
  for (const Thread& thread : payload.threads()) {
    // Positions are compared as unsigned numbers, so a negative one would sort as very large.
    const auto entry = std::make_pair(static_cast<uint64_t>(thread.inbox_position()), thread.id());
    // Each thread is expected in the inbox without a filter, so the generator must not make
    // threads that the inbox leaves out, such as deleted ones.
    inbox.push_back(entry);
    if (!IsChat(thread)) continue;
    chat_list.push_back(entry);
    if (thread.unread_count() != 0) unread.push_back(entry);
  }
  // Guards against a hollow test: with at least 11 chats, numbers 0, 3, 6 and 9 are unread, so the
  // unread list has four or more entries.
  ASSERT_GT(chat_list.size(), 10u);
  EXPECT_EQ(Ordered(inbox, true), ids("Thread/all"));
  EXPECT_EQ(Ordered(chat_list, true), ids("Thread/messages/all"));
  EXPECT_EQ(Ordered(unread, true), ids("Thread/messages/unread"));
  // The badge is kept apart from the stored list, so it is checked against the same expected
  // chats.
  EXPECT_EQ(static_cast<int>(unread.size()), store.local_indexes()->NumUnreadChats());

  std::vector<std::pair<double, std::string>> folders;
  for (const Folder& folder : payload.folders()) {
    if (!folder.inaccessible() &&
        folder.folder_class() == proto::folders::FolderEnum_Class_STANDARD) {
      folders.emplace_back(folder.affinity(), folder.id());
    }
  }
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(Ordered(folders, true), ids("Folder/affinity"));
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> entries;
  for (const FolderObject& entry : payload.folder_objects()) {
    if (!entry.position().empty()) {
      // The list is sorted by the reversed position, so the expected order is ascending over
      // Order::Reverse and not descending over the position itself. Entries without a position are
      // expected in no folder list.
      entries[entry.folder_id()].emplace_back(Order::Reverse(entry.position()), entry.id());
    }
  }
  ASSERT_FALSE(entries.empty());
  for (const auto& folder : entries) {
    EXPECT_EQ(Ordered(folder.second, false), ids("FolderObject/folder/" + folder.first))
        << folder.first;
  }

  std::vector<std::pair<double, std::string>> contacts;
  for (const Contact& contact : payload.contacts()) {
    // Any one of the three flags keeps a contact out of the affinity list.
    if (!contact.deleted() && !contact.disabled() && !contact.robot()) {
      contacts.emplace_back(contact.affinity(), contact.id());
    }
  }
  ASSERT_FALSE(contacts.empty());
  EXPECT_EQ(Ordered(contacts, true), ids("Contact/affinity"));

  // The busiest thread's conversation and the longest document.
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> messages;
  for (const Message& message : payload.messages()) {
    // A newest comment on a section is listed with the thread's messages too, so the exact
    // comparison below needs a busiest thread without such a comment.
    if (!message.has_annotation()) {
      messages[message.thread_id()].emplace_back(message.created_usec(), message.id());
    }
  }
  auto busiest = std::max_element(
      messages.begin(), messages.end(),
      [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
  // max_element returns end() for an empty map, so this must come before busiest is dereferenced.
  ASSERT_NE(busiest, messages.end());
  EXPECT_EQ(Ordered(busiest->second, false), ids("Message/" + busiest->first));
  std::map<std::string, size_t> sections;
  for (const Section& section : payload.sections()) ++sections[section.document_id()];
  for (const auto& document : sections) {
    // Only the number of entries is compared, not their order, and it is done for each document
    // that has a section.
    EXPECT_EQ(document.second, ids("Section/" + document.first).size()) << document.first;
  }
}

}  // namespace
}  // namespace syncer
