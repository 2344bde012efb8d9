// What the workgroup, company and user handler tests share: the chat
// handlers' application over a generated account, to which it adds the
// signed-in user's company (a logo, a linked team, element preferences,
// members for generated people and two invitations), a workgroup with its
// shared folder, members and an invitation, and free, private, nested and
// owned shared folders.

#ifndef TESTS_SYNCER_APP_HANDLERS_ACCOUNT_HANDLERS_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_ACCOUNT_HANDLERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace testing {

inline void AddPref(const std::string& key, const std::string& value,
                    proto::elements::ElementPreferences* prefs) {
  proto::elements::ElementPreferences::Pref* pref = prefs->add_prefs();
  pref->set_key(key);
  pref->set_value(value);
}

class AccountHandlersFixture : public ChatHandlersFixture {
 protected:
  AccountHandlersFixture()
      : company_(NewId(proto::id::COMPANY)),
        workgroup_(NewId(proto::id::WORKGROUP)),
        wg_folder_(NewId(proto::id::FOLDER)),
        free_folder_(NewId(proto::id::FOLDER)),
        private_folder_(NewId(proto::id::FOLDER)),
        nested_folder_(NewId(proto::id::FOLDER)),
        owned_folder_(NewId(proto::id::FOLDER)),
        invited_folder_member_(NewId(proto::id::INVITED_FOLDER_MEMBER)),
        invited_a_(NewId(proto::id::INVITED_COMPANY_MEMBER)),
        invited_b_(NewId(proto::id::INVITED_COMPANY_MEMBER)) {
    // The people the generator made for the fixture's account.
    AccountGenerator again(41);
    Payload generated;
    again.Fill(AccountSize::Small(), &generated);
    for (const User& user : generated.users()) {
      if (user.id() != kUser) people_.push_back(user.id());
    }
    EXPECT_GE(people_.size(), 4u);

    Payload payload;
    Company* company = AddServerCopy(payload.mutable_companies(), company_, company_);
    company->set_name("Acme");
    for (int width : {32, 64, 128})
      *company->mutable_logo()->add_images() = LogoImage(width, "old");
    Company_ZarvoTeam* team = company->add_zarvo_teams();
    team->set_team_id("T1");
    team->set_team_name("Acme chat");
    team->mutable_settings()->set_auto_join(false);
    proto::elements::ElementPreferences* prefs = company->add_element_preferences();
    prefs->set_element_config_id("el");
    for (const char* key : {"a", "b", "c"}) AddPref(key, std::string("old ") + key, prefs);

    for (size_t i = 0; i < 3; ++i) {
      const std::string id = NewId(proto::id::COMPANY_MEMBER);
      CompanyMember* member = AddServerCopy(payload.mutable_company_members(), id, company_);
      member->set_company_id(company_);
      member->set_user_id(people_[i]);
      member->set_disabled(i == 1);
      company_members_.push_back(id);
    }
    for (const std::string& id : {invited_a_, invited_b_}) {
      AddServerCopy(payload.mutable_invited_company_members(), id, company_)
          ->set_company_id(company_);
    }

    AddWorkgroup(workgroup_, wg_folder_, {kUser, people_[0]}, &payload);
    InvitedFolderMember* invited =
        AddServerCopy(payload.mutable_invited_folder_members(), invited_folder_member_, wg_folder_);
    invited->set_folder_id(wg_folder_);
    invited->set_email("guest@example.com");
    AddFolder(free_folder_, proto::folders::FolderEnum::SHARED, &payload);
    AddFolder(private_folder_, proto::folders::FolderEnum::PRIVATE, &payload);
    AddFolder(nested_folder_, proto::folders::FolderEnum::SHARED, &payload)
        ->set_parent_id(free_folder_);
    AddFolder(owned_folder_, proto::folders::FolderEnum::SHARED, &payload)
        ->set_workgroup_id(NewId(proto::id::WORKGROUP));
    Apply(payload);
  }

  static proto::files::Image LogoImage(int width, const std::string& tag) {
    proto::files::Image image;
    image.set_hash(tag + std::to_string(width));
    image.set_width(width);
    image.set_height(width);
    return image;
  }
  static Folder* AddFolder(const std::string& id, proto::folders::FolderEnum::Type type,
                           Payload* payload) {
    Folder* folder = AddServerCopy(payload->mutable_folders(), id, id);
    folder->set_folder_type(type);
    folder->set_title("Folder " + id);
    return folder;
  }
  // Workgroup `id` of the company with its shared folder `folder_id`
  // (none when empty) and a live member for each of `users`; the member
  // ids are returned in order.
  std::vector<std::string> AddWorkgroup(const std::string& id, const std::string& folder_id,
                                        const std::vector<std::string>& users, Payload* payload) {
    Workgroup* workgroup = AddServerCopy(payload->mutable_workgroups(), id, id);
    workgroup->set_name("Design");
    workgroup->set_company_id(company_);
    workgroup->set_workgroup_type(proto::teams::Enum::BUSINESS);
    if (!folder_id.empty()) {
      workgroup->set_folder_id(folder_id);
      AddFolder(folder_id, proto::folders::FolderEnum::SHARED, payload)->set_workgroup_id(id);
    }
    std::vector<std::string> members;
    for (const std::string& user_id : users) {
      const std::string member_id = NewId(proto::id::WORKGROUP_MEMBER);
      WorkgroupMember* member = AddServerCopy(payload->mutable_workgroup_members(), member_id, id);
      member->set_workgroup_id(id);
      member->set_user_id(user_id);
      member->set_level(proto::teams::WorkgroupMemberEnum::MEMBER);
      members.push_back(member_id);
    }
    return members;
  }
  // A new stored workgroup with a folder of its own and `users` as members.
  std::string StoreWorkgroup(const std::vector<std::string>& users) {
    const std::string id = NewId(proto::id::WORKGROUP);
    Payload payload;
    AddWorkgroup(id, NewId(proto::id::FOLDER), users, &payload);
    Apply(payload);
    return id;
  }
  // The user ids of the workgroup's live members, sorted.
  std::vector<std::string> MemberUsers(const std::string& workgroup_id) {
    std::vector<std::string> users;
    for (const std::string& id : Ids("WorkgroupMember/" + workgroup_id)) {
      users.push_back(Read<WorkgroupMember>(id).user_id());
    }
    std::sort(users.begin(), users.end());
    return users;
  }
  // The ids of `kind` that the last call wrote.
  std::vector<std::string> WrittenOfKind(proto::id::Type kind) {
    std::vector<std::string> ids;
    for (const std::string& id : Written()) {
      if (ID::Type(id) == kind) ids.push_back(id);
    }
    return ids;
  }
  // The id of the workgroup's live member for `user_id`.
  std::string MemberOf(const std::string& workgroup_id, const std::string& user_id) {
    for (const std::string& id : Ids("WorkgroupMember/" + workgroup_id)) {
      if (Read<WorkgroupMember>(id).user_id() == user_id) return id;
    }
    return "";
  }
  int64_t MetricDelta(const std::string& name, int before) { return MetricCount(name) - before; }

  static proto::users::AddressBookContact Invitee(const std::string& email) {
    proto::users::AddressBookContact contact;
    contact.set_name("Guest " + email);
    contact.add_emails(email);
    return contact;
  }

  // A sync answer carrying a new server workgroup, long enough to be cut.
  proto::api::SyncerResponse AnswerWithWorkgroup(std::string* id) {
    *id = NewId(proto::id::WORKGROUP);
    proto::api::SyncerResponse answer;
    Workgroup* workgroup = AddServerCopy(answer.mutable_payloads()->mutable_workgroups(), *id, *id);
    workgroup->set_name(std::string(200, 'w'));
    return answer;
  }
  bool StoredWorkgroup(const std::string& id) {
    Workgroup workgroup;
    return database_.storage()->Read(id, &workgroup, false);
  }
  // Runs `id` on `request` (binary form): false, nothing written.
  void ExpectRefused(proto::handlers::Handler id, const std::string& request) {
    SCOPED_TRACE(proto::handlers::Handler_Name(id));
    const auto before = Dump();
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    EXPECT_FALSE(app_->handlers()->Call(id, request, &response, &changes, false));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(Dump(), before);
  }
  // Runs `id` on `request` against every failed answer of `endpoint`
  // (those of FailedReplies of `good`, then `refused`, then a client
  // stopped during the call): false each time, and the workgroup
  // `loaded` that `good` carries is not stored. Leaves no script behind.
  template <typename Request>
  void ExpectFailedCalls(const std::string& endpoint, proto::handlers::Handler id,
                         const Request& request, const google::protobuf::MessageLite& good,
                         const google::protobuf::MessageLite& refused, const std::string& loaded) {
    std::vector<Reply> failures = FailedReplies(good);
    failures.push_back(Reply::Message(refused));
    for (const Reply& reply : failures) {
      SCOPED_TRACE(reply.status);
      service_.SetReply(FakeService::EndpointPath(endpoint), reply);
      EXPECT_FALSE(Call(id, request));
      EXPECT_FALSE(StoredWorkgroup(loaded));
    }
    EXPECT_FALSE(CallWhileStopped(endpoint, id, request));
    EXPECT_FALSE(StoredWorkgroup(loaded));
    service_.ReleaseHangs();
    service_.ClearReplies();
  }
  // Runs `id` with `request` while the endpoint hangs and the application
  // stops; returns the handler's answer.
  template <typename Request>
  bool CallWhileStopped(const std::string& endpoint, proto::handlers::Handler id,
                        const Request& request) {
    return CallStoppedWhileHanging(endpoint, [&] {
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      return app_->handlers()->Call(id, request.SerializeAsString(), &out, &changes, false);
    });
  }

  const std::string company_;
  const std::string workgroup_;
  const std::string wg_folder_;
  const std::string free_folder_;
  const std::string private_folder_;
  const std::string nested_folder_;
  const std::string owned_folder_;
  const std::string invited_folder_member_;
  const std::string invited_a_;
  const std::string invited_b_;
  std::vector<std::string> people_;
  std::vector<std::string> company_members_;  // of people_[0..2]; the second disabled
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_ACCOUNT_HANDLERS_FIXTURE_H_
