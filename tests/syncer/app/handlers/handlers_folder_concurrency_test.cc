// Folder handlers editing one folder on several pool threads at once, while
// server answers are applied: each edit reads, changes and saves under the
// store's lock, so no field and no dirty number is lost. Run under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/folder_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

constexpr int kRounds = 16;

class FolderConcurrencyTest : public FolderHandlersFixture {
 protected:
  FolderConcurrencyTest() {
    Payload payload;
    left_ = AddFolder(&payload)->id();
    right_ = AddFolder(&payload)->id();
    folder_ = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, left_)->id();
    entry_ = AddEntry(&payload, left_, folder_, "m")->id();
    for (int i = 0; i < kRounds; ++i) users_.push_back(NewId(proto::id::USER));
    Apply(payload);
  }

  template <typename Request>
  bool Run(proto::handlers::Handler id, const Request& request) {
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    return app_->handlers()->Call(id, request.SerializeAsString(), &response, &changes, false);
  }
  // The folder's one live entry, which the moves carry between the two
  // folders.
  std::string LiveEntry() {
    const std::vector<std::string> ids = Ids("FolderObject/object/" + folder_);
    return ids.size() == 1 ? ids[0] : std::string();
  }

  std::string left_, right_, folder_, entry_;
  std::vector<std::string> users_;
};

TEST_F(FolderConcurrencyTest, MovesSettingsAndMembersOfOneFolderKeepEveryEdit) {
  // Server answers filling the two folders meanwhile.
  std::vector<proto::api::SyncerResponse> answers;
  for (int i = 0; i < 2 * kRounds; ++i) {
    Payload payload;
    AddEntry(&payload, i % 2 ? left_ : right_, AddThread(&payload), "e" + std::to_string(i));
    answers.push_back(AccountGenerator::MakeSyncerResponse(payload));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::UpdateFolder_Request request;
      request.set_folder_id(folder_);
      request.set_title("title " + std::to_string(i));
      request.set_color(i % 2 ? FolderEnum::RED : FolderEnum::BLUE);
      if (!Run(proto::handlers::UPDATE_FOLDER, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::UpdateFolderMembers_Request request;
      request.set_folder_id(folder_);
      request.add_add_member_ids(users_[i]);
      request.add_add_member_ids(users_[(i + 1) % kRounds]);  // each user twice in all
      if (!Run(proto::handlers::UPDATE_FOLDER_MEMBERS, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::MoveFolderObject_Request request;
      request.set_folder_object_id(LiveEntry());
      request.set_folder_id(i % 2 ? left_ : right_);
      if (!Run(proto::handlers::MOVE_FOLDER_OBJECT, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (const auto& answer : answers) app_->UpdateFromNetwork(answer, Source_Type_LISTEN);
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  const Folder folder = Read<Folder>(folder_);
  EXPECT_EQ(folder.title(), "title " + std::to_string(kRounds - 1));
  EXPECT_EQ(folder.color(), (kRounds - 1) % 2 ? FolderEnum::RED : FolderEnum::BLUE);
  for (int field : {6, 10, 12}) EXPECT_TRUE(HasDirty(folder.dirty(), field)) << field;
  // The last move went left; the folder's parent followed every move.
  const std::string live = LiveEntry();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(Read<FolderObject>(live, true).folder_id(), left_);
  EXPECT_EQ(folder.parent_id(), left_);
  EXPECT_EQ(Ids("FolderMember/" + folder_).size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(Ids("FolderObject/folder/" + left_).size(), static_cast<size_t>(kRounds + 1));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
