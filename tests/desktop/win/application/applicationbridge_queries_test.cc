// The application bridge's questions about the account, answered from a
// synced replica in a real store.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"
#include "tests/desktop/win/application/bridge_account_fixture.h"

namespace syncer {
namespace testing {
namespace {

using NullableText = ApplicationBridge::NullableText;

// Asks the bridge about an account whose replica the tests change by applying payloads, so an
// answer reflects what is stored at that moment. The helpers build on the generated account of the
// base fixture: one stores its user again with other company data, the other adds a signal not yet
// seen. Both use ASSERT inside a helper, which leaves the helper but not the calling test. The
// last test stands outside the fixture, on a bridge that was never initialized.
class QueriesTest : public BridgeAccountTest {
 protected:
  // Stores the account's user again with `company` as its company data
  // (none when null).
  void StoreCompanyData(const User_CompanyData* company) {
    // Starts from the generated user, so the new version differs in its sequence and company data
    // alone.
    User user;
    for (const User& stored : account_.users()) {
      if (stored.id() == user_id_) user = stored;
    }
    // Without a match the user is still a default one with an empty id, and this stops the helper
    // before it stores that.
    ASSERT_EQ(user.id(), user_id_);
    // The generated copy never changes, so the growing counter makes each stored version newer
    // than the last: from sequence 5, three calls store 6, 7 and 8.
    user.set_sequence(user.sequence() + (++user_updates_));
    user.clear_company_data();
    if (company != nullptr) *user.mutable_company_data() = *company;
    Payload payload;
    *payload.add_users() = user;
    ASSERT_TRUE(Apply(payload));
  }

  void AddUnseenSignal() {
    Payload payload;
    Signal* signal = payload.add_signals();
    signal->set_id(generator_.NewId(proto::id::SIGNAL));
    signal->set_sequence(1);
    signal->set_unseen_usec(timestamp());
    ASSERT_TRUE(Apply(payload));
  }

  int user_updates_ = 0;
};

TEST_F(QueriesTest, CompanyDataIsNullWhenAbsent) {
  StoreCompanyData(nullptr);
  EXPECT_EQ(bridge_.GetCompanyName(), std::nullopt);
  EXPECT_EQ(bridge_.GetCompanyId(), std::nullopt);

  // A name without an id; invalid UTF-8 reaches the front end replaced.
  User_CompanyData company;
  // The byte 0xFF cannot occur in UTF-8, so the bridge has to replace it; the expected bytes EF BF
  // BD are U+FFFD, the replacement character.
  company.set_name("Acme \xff Ltd");
  StoreCompanyData(&company);
  EXPECT_EQ(bridge_.GetCompanyName(), NullableText("Acme \xEF\xBF\xBD Ltd"));
  EXPECT_EQ(bridge_.GetCompanyId(), std::nullopt);

  // An id that is set but empty comes back as empty text and not as null: what counts is whether
  // the field is present, not its length.
  company.set_id("");
  StoreCompanyData(&company);
  EXPECT_EQ(bridge_.GetCompanyId(), NullableText(""));
}

TEST_F(QueriesTest, FileTransferRestrictions) {
  Payload companies;
  // Neither permission is set here, which must read as allowed. The pointers stay valid while
  // further companies are added, because a repeated message field keeps its elements in place.
  Company* says_nothing = companies.add_companies();
  says_nothing->set_id(generator_.NewId(proto::id::COMPANY));
  says_nothing->set_sequence(1);
  Company* forbids = companies.add_companies();
  forbids->set_id(generator_.NewId(proto::id::COMPANY));
  forbids->set_sequence(1);
  forbids->set_allow_file_import(false);
  forbids->set_allow_file_export(false);
  // Leaves the import permission unset and forbids export, so the two answers must differ.
  Company* imports_only = companies.add_companies();
  imports_only->set_id(generator_.NewId(proto::id::COMPANY));
  imports_only->set_sequence(1);
  imports_only->set_allow_file_export(false);
  ASSERT_TRUE(Apply(companies));

  struct Case {
    const char* name;
    NullableText id;
    bool import_restricted;
    bool export_restricted;
  };
  // A null id means no company and restricts nothing. An id that names no stored company, even an
  // empty one, restricts both directions.
  const std::vector<Case> cases = {
      {"null id", std::nullopt, false, false},
      {"thread id", account_.threads(0).id(), true, true},
      {"empty id", std::string(), true, true},
      {"company not stored", generator_.NewId(proto::id::COMPANY), true, true},
      {"company saying nothing", says_nothing->id(), false, false},
      {"company forbidding both", forbids->id(), true, true},
      {"company allowing imports only", imports_only->id(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge_.ImportIsRestricted(c.id), c.import_restricted);
    EXPECT_EQ(bridge_.ExportIsRestricted(c.id), c.export_restricted);
  }
}

TEST_F(QueriesTest, OnlyStoredChatThreadsOpenInAMole) {
  std::string chat;
  std::string document_thread;
  // Takes the first thread that is not a document's and the last one that is.
  for (const Thread& thread : account_.threads()) {
    if (thread.thread_class() == proto::threads::ThreadEnum::DOCUMENT) {
      document_thread = thread.id();
    } else if (chat.empty()) {
      chat = thread.id();
    }
  }
  // Without a thread of both kinds in the generated account the cases below would prove nothing.
  ASSERT_FALSE(chat.empty());
  ASSERT_FALSE(document_thread.empty());
  const std::vector<std::pair<std::string, bool>> cases = {
      {chat, true},
      {document_thread, false},
      {account_.documents(0).id(), false},
      {generator_.NewId(proto::id::THREAD), false},
      {"", false},
  };
  // The refused ids are a document's thread, a document itself, a new thread id never stored, and
  // empty text.
  for (const auto& [id, mole] : cases) EXPECT_EQ(bridge_.ShouldOpenObjectInMole(id), mole) << id;
}

TEST_F(QueriesTest, UnseenSignalsAreCounted) {
  // The generated account must start without unseen signals, or the later true would not come from
  // the added one.
  EXPECT_FALSE(bridge_.HasUnseenSignals());
  AddUnseenSignal();
  EXPECT_TRUE(bridge_.HasUnseenSignals());
}

TEST_F(QueriesTest, HostAndResourceQueries) {
  // The result is a list of pairs, so the order of the addresses is compared as well as their
  // values.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"api_base_url", host_.api_base_url()},
      {"web_base_url", "https://web.example"},
      {"cdn_base_url", host_.cdn_base_url()},
      {"elements_base_host", kElementsHost},
  };
  EXPECT_EQ(bridge_.GetHostDictionary(), expected);

  const std::string folder = bridge_.GetElementResourcesDirectory();
  EXPECT_TRUE(std::filesystem::path(folder).is_absolute()) << folder;
  EXPECT_EQ(std::filesystem::path(folder).filename(), user_id_ + ".staticResources");
  // A configuration that is not stored gives an empty path, not an error.
  EXPECT_EQ(bridge_.GetElementResourceFilePath("no-such-config", "1", "index.js"), "");
}

TEST_F(QueriesTest, LinkedAccountDataClearsItsSignalsOnRequest) {
  AddUnseenSignal();
  // Runs without clearing first, so the count of 1 is read before anything has been asked to clear
  // it.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    proto::bridge::ToJs push;
    ASSERT_TRUE(DecodePush(bridge_.GetLinkedAccountInitializationData(clear), &push));
    EXPECT_EQ(push.op(), proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
    const Payload& data = push.update_linked_account_data().changes().data();
    ASSERT_EQ(data.linked_account_data_size(), 1);
    EXPECT_EQ(data.linked_account_data(0).user_id(), user_id_);
    EXPECT_EQ(data.linked_account_data(0).unseen_signals_count(), clear ? 0 : 1);
  }
}

// Without a started account every query answers its empty form.
TEST(QueriesWithoutAccountTest, AnswerEmpty) {
  UseThisAsMainThread();
  ApplicationBridge bridge;
  EXPECT_EQ(bridge.GetCompanyName(), std::nullopt);
  EXPECT_FALSE(bridge.ShouldOpenObjectInMole("x"));
  // A null id restricts nothing here either, the same answer as with a started account.
  EXPECT_FALSE(bridge.ImportIsRestricted(std::nullopt));
  EXPECT_EQ(bridge.GetLinkedAccountInitializationData(false), "");
  EXPECT_EQ(bridge.GetElementResourceFilePath("a", "b", "c"), "");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
