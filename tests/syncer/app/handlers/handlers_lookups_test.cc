/*
 * Checks the handlers that look things up without changing anything, against the account the
 * fixture has stored. They report a miss in two ways: the secret path, slug and hovercard handlers
 * answer false, while the contact, company member, root folder and table lookups succeed with an
 * empty answer. Most tests run through a list of inputs that mixes good ids with empty ones and
 * ids of another kind. Responses are often reused from call to call, so an old value left in one
 * would show up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/syncer/app/handlers/index_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using LookupHandlersTest = IndexHandlersFixture;

TEST_F(LookupHandlersTest, SecretPathsAndSlugsResolveByKind) {
  proto::handlers::ResolveSecretPath_Request path;
  proto::handlers::ResolveSecretPath_Response resolved;
  path.set_secret_path("secret-folder");
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_SECRET_PATH, path, &resolved));
  EXPECT_EQ(resolved.folder_id(), top_);
  EXPECT_FALSE(resolved.has_thread_id());
  path.set_secret_path("secret-thread");
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_SECRET_PATH, path, &resolved));
  EXPECT_EQ(resolved.thread_id(), table_thread_);
  // The response still held a folder id from the call before, so this also shows that each call
  // replaces the old answer instead of adding to it.
  EXPECT_FALSE(resolved.has_folder_id());

  proto::handlers::ResolveChatSlug_Request chat;
  proto::handlers::ResolveChatSlug_Response chat_answer;
  chat.set_slug("chat-slug");
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_CHAT_SLUG, chat, &chat_answer));
  EXPECT_EQ(chat_answer.thread_id(), table_thread_);
  proto::handlers::ResolveFolderSlug_Request folder;
  proto::handlers::ResolveFolderSlug_Response folder_answer;
  folder.set_slug("top-folder");
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_FOLDER_SLUG, folder, &folder_answer));
  EXPECT_EQ(folder_answer.folder_id(), top_);

  // Unknown keys (and a key of the other map) answer false.
  for (const std::string& key : {std::string(), std::string("nope"), std::string("top-folder")}) {
    SCOPED_TRACE(key);
    path.set_secret_path(key);
    EXPECT_FALSE(Call(proto::handlers::RESOLVE_SECRET_PATH, path, &resolved));
    chat.set_slug(key);
    EXPECT_FALSE(Call(proto::handlers::RESOLVE_CHAT_SLUG, chat, &chat_answer));
  }
  // The folder handler is left out of the loop because "top-folder" is a valid slug for it. It
  // gets the chat's slug instead, which is just as foreign to it.
  folder.set_slug("chat-slug");
  EXPECT_FALSE(Call(proto::handlers::RESOLVE_FOLDER_SLUG, folder, &folder_answer));
  EXPECT_TRUE(Written().empty());
}

// Whether the user id is set decides, not whether it leads anywhere. With member_user_ and
// ada_chat_ both given the answer is empty, although the thread alone would have led to Ada's
// contact. A user id set to "" blocks the thread in the same way.
TEST_F(LookupHandlersTest, ContactGetReadsTheUserIdAloneWhenGiven) {
  struct Case {
    const char* name;
    std::string user_id;
    std::string thread_id;
    // These flags keep a field that is set to an empty string apart from one that is not set,
    // which the empty strings in the case list cannot do.
    bool has_user, has_thread;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"user", ada_, "", true, false, ada_contact_},
      {"thread", "", ada_chat_, false, true, ada_contact_},
      {"both", ada_, ada_chat_, true, true, ada_contact_},
      {"user without contact, thread with one", member_user_, ada_chat_, true, true, ""},
      {"empty user id", "", ada_chat_, true, true, ""},
      {"neither", "", "", false, false, ""},
      {"thread id of no contact", "", plain_thread_, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::ContactGet_Request request;
    if (c.has_user) request.set_user_id(c.user_id);
    if (c.has_thread) request.set_thread_id(c.thread_id);
    proto::handlers::ContactGet_Response response;
    // A missing contact is no failure: the call succeeds and leaves the contact id unset.
    ASSERT_TRUE(Call(proto::handlers::CONTACT_GET, request, &response));
    EXPECT_EQ(response.has_contact_id(), !c.expected.empty());
    EXPECT_EQ(response.contact_id(), c.expected);
  }
}

TEST_F(LookupHandlersTest, CompanyMembersFoldersAndTablesAnswerWhatTheIndexHolds) {
  proto::handlers::GetCompanyMemberIdsByUserIds_Request members;
  // Of these five ids only member_user_ has a company member to report, and it is named twice. The
  // answer holds a pair for each mention, two in all, and users without a member are left out
  // without failing the call.
  for (const std::string& id : {ada_, workgroup_user_, member_user_, std::string(), member_user_}) {
    members.add_user_ids(id);
  }
  proto::handlers::GetCompanyMemberIdsByUserIds_Response pairs;
  ASSERT_TRUE(Call(proto::handlers::GET_COMPANY_MEMBER_IDS_BY_USER_IDS, members, &pairs));
  ASSERT_EQ(pairs.company_member_users_size(), 2);
  for (const auto& pair : pairs.company_member_users()) {
    EXPECT_EQ(pair.user_id(), member_user_);
    EXPECT_EQ(pair.company_member_id(), member_);
  }

  proto::handlers::GetFolderIdsByRootFolderId_Request root;
  root.set_root_folder_id(top_);
  proto::handlers::GetFolderIdsByRootFolderId_Response folders;
  ASSERT_TRUE(Call(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, root, &folders));
  std::vector<std::string> expected = {top_, child_, grandchild_};
  // The answer is compared as it comes, without sorting, so the handler has to list the folders in
  // id order rather than from parent to child.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::string>(folders.folder_ids().begin(), folders.folder_ids().end()),
            expected);
  // The child has a folder below it but is no root, so it yields nothing. An empty id and a
  // thread's id give an empty list as well, not a failure.
  for (const std::string& id : {child_, std::string(), table_thread_}) {
    root.set_root_folder_id(id);
    ASSERT_TRUE(Call(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, root, &folders));
    EXPECT_EQ(folders.folder_ids_size(), 0) << id;
  }

  proto::handlers::GetThreadIdsWithTablesFromList_Request list;
  // The input is filtered one by one and not made unique: the thread with tables is named twice
  // and comes back twice, while the other threads, the empty id and the folder id drop out.
  for (const std::string& id :
       {table_thread_, plain_thread_, std::string(), top_, table_thread_, ada_chat_}) {
    list.add_thread_ids(id);
  }
  proto::handlers::GetThreadIdsWithTablesFromList_Response with_tables;
  ASSERT_TRUE(Call(proto::handlers::GET_THREAD_IDS_WITH_TABLES_FROM_LIST, list, &with_tables));
  EXPECT_EQ(
      std::vector<std::string>(with_tables.thread_ids().begin(), with_tables.thread_ids().end()),
      std::vector<std::string>({table_thread_, table_thread_}));
  EXPECT_TRUE(Written().empty());
}

// The first source that has something to show wins. A company member without an address shows the
// company's name, and a workgroup without a domain is passed over for the own company. The last
// four cases have no source, two of them because the id is not a user's.
TEST_F(LookupHandlersTest, HovercardTriesCompanyThenWorkgroupThenOwnCompany) {
  struct Case {
    const char* name;
    std::string user_id;
    std::string expected;  // empty: the handler answers false
  };
  const std::vector<Case> cases = {
      {"company member with an address", member_user_, "mia@northwind.test"},
      {"company member without one: the company", nameless_member_user_, "Northwind"},
      {"workgroup with a domain", workgroup_user_, "wes@guild.test"},
      {"workgroup without a domain: own company", plain_workgroup_user_, "Northwind"},
      {"own company only", ada_, "Northwind"},
      {"no source", NewId(proto::id::USER), ""},
      {"empty id", "", ""},
      {"a company member id", member_, ""},
      {"a thread id", table_thread_, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::GetHovercardInfo_Request request;
    request.set_user_id(c.user_id);
    proto::handlers::GetHovercardInfo_Response response;
    // The result is kept because the text is only meaningful when the handler answered. An
    // unanswered case is complete with the false result.
    const bool answered = Call(proto::handlers::GET_HOVERCARD_INFO, request, &response);
    EXPECT_EQ(answered, !c.expected.empty());
    if (answered) {
      EXPECT_EQ(response.info(), c.expected);
    }
  }
}

// A company member whose stored company id names an object of another kind
// is not read as a company.
TEST_F(LookupHandlersTest, HovercardReadsStoredIdsOnlyAsTheirKind) {
  Payload payload;
  const std::string user = NewId(proto::id::USER);
  AddUser(&payload, user, "Tom Odd");
  CompanyMember* member = AddMember(&payload, NewId(proto::id::COMPANY_MEMBER), user, "Tom Odd");
  // The thread is stored, so reading this id would find an object. Only a check of the id's kind
  // keeps its data from being taken for a company.
  member->set_company_id(table_thread_);
  Apply(payload);
  // The dump is taken after the payload is applied, so the comparison at the end covers just what
  // the handler call did to the store.
  const auto before = Dump();
  proto::handlers::GetHovercardInfo_Request request;
  request.set_user_id(user);
  proto::handlers::GetHovercardInfo_Response response;
  EXPECT_FALSE(Call(proto::handlers::GET_HOVERCARD_INFO, request, &response));
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
