// What the folder handler tests share: the chat handlers' application and
// generated account, plus server copies of folders, their entries and
// memberships put into one payload before it is applied.

#ifndef TESTS_SYNCER_APP_HANDLERS_FOLDER_HANDLERS_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_FOLDER_HANDLERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api.pb.h"
#include "folders_common.pb.h"
#include "syncer.pb.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {

class FolderHandlersFixture : public ChatHandlersFixture {
 protected:
  using FolderEnum = proto::folders::FolderEnum;
  using EntryType = proto::folders::FolderObjectEnum;

  Handlers* handlers() { return app_->handlers(); }

  // A server folder of `type` and `folder_class` under `parent_id` (none
  // when empty); a top-level folder's full_path is its own id.
  Folder* AddFolder(Payload* payload, FolderEnum::Type type = FolderEnum::SHARED,
                    FolderEnum::Class folder_class = FolderEnum::STANDARD,
                    const std::string& parent_id = "") {
    const std::string id = NewId(proto::id::FOLDER);
    Folder* folder = AddServerCopy(payload->mutable_folders(), id, id);
    folder->set_folder_type(type);
    folder->set_folder_class(folder_class);
    folder->set_creator_id(kUser);
    if (!parent_id.empty()) folder->set_parent_id(parent_id);
    folder->set_full_path(id);
    return folder;
  }
  // An entry placing `object_id` in `folder_id` at `position`.
  FolderObject* AddEntry(Payload* payload, const std::string& folder_id,
                         const std::string& object_id, const std::string& position) {
    const std::string id = NewId(proto::id::FOLDER_OBJECT);
    FolderObject* entry = AddServerCopy(payload->mutable_folder_objects(), id, folder_id);
    entry->set_folder_id(folder_id);
    entry->set_object_id(object_id);
    entry->set_object_type(ID::Type(object_id) == proto::id::FOLDER ? EntryType::FOLDER
                                                                    : EntryType::THREAD);
    entry->set_position(position);
    return entry;
  }
  FolderMember* AddMember(Payload* payload, const std::string& folder_id,
                          const std::string& user_id) {
    const std::string id = NewId(proto::id::FOLDER_MEMBER);
    FolderMember* member = AddServerCopy(payload->mutable_folder_members(), id, folder_id);
    member->set_folder_id(folder_id);
    member->set_user_id(user_id);
    return member;
  }
  // A new server thread, added to `payload`.
  std::string AddThread(Payload* payload) {
    const std::string id = NewId(proto::id::THREAD);
    *payload->add_threads() = ServerThread(id);
    return id;
  }
  // The objects of `T` the last call wrote.
  template <typename T>
  std::vector<T> WrittenOf(proto::id::Type kind) {
    std::vector<T> objects;
    for (const std::string& id : Written()) {
      if (ID::Type(id) == kind) objects.push_back(Read<T>(id));
    }
    return objects;
  }
  // The names of the metrics recorded since the last look.
  std::vector<std::string> NewMetricNames() {
    std::vector<std::string> names;
    const auto& all = TakeMetrics();
    for (size_t i = seen_metrics_; i < all.size(); ++i) names.push_back(all[i].name());
    seen_metrics_ = all.size();
    return names;
  }
  // A server answer carrying folder `folder_id`, long enough to cut.
  static proto::api::SyncerResponse FolderAnswer(const std::string& folder_id) {
    proto::api::SyncerResponse answer;
    Folder* folder = answer.mutable_payloads()->add_folders();
    *folder = ServerCopy<Folder>(folder_id, folder_id);
    folder->set_title(std::string(200, 't'));
    return answer;
  }
  // The failed replies of the chat fixture and an answer that carries an
  // error.
  static std::vector<Reply> FailedOrRefused(const proto::api::SyncerResponse& good) {
    std::vector<Reply> replies = FailedReplies(good);
    proto::api::SyncerResponse error = good;
    error.mutable_error()->set_message("refused");
    replies.push_back(Reply::Message(error));
    return replies;
  }

  // Runs `call`, expecting it to fail and the store to stay as it was.
  void ExpectRefusedUnchanged(const std::function<bool()>& call) {
    const std::map<std::string, std::string> before = Dump();
    EXPECT_FALSE(call());
    EXPECT_TRUE(Dump() == before);
  }

  size_t seen_metrics_ = 0;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_FOLDER_HANDLERS_FIXTURE_H_
