/*
 * Runs the company handlers and the two account-to-site handlers on a stored account, then reads
 * the objects back to compare their values and dirty lists. Company tests send one request with
 * valid and unusable parts and check that only the valid parts took effect.
 * MergeElementPreferences is also called directly, without a fixture, to pin down its ordering and
 * dirty entries. The site tests first queue a service answer, then make the call, and finally
 * inspect the response, the stored updates and the request that was sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer/app/handlers/account_edits.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/account_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using CompanyHandlersTest = AccountHandlersFixture;

// The hashes in stored order, so one comparison checks which images are present and how they are
// sorted.
std::vector<std::string> Hashes(const proto::files::Images& logo) {
  std::vector<std::string> hashes;
  for (const proto::files::Image& image : logo.images()) hashes.push_back(image.hash());
  return hashes;
}

// Each preference as "key=value" in stored order. One kept with an empty value would show as "b=",
// which tells it apart from one that was removed.
std::vector<std::string> Prefs(const proto::elements::ElementPreferences& entry) {
  std::vector<std::string> prefs;
  for (const auto& pref : entry.prefs()) prefs.push_back(pref.key() + "=" + pref.value());
  return prefs;
}

// Every id list in the request mixes a usable id with at least one that is unknown or of another
// kind. The call must still succeed, skip the unusable ids and edit the rest.
TEST_F(CompanyHandlersTest, MembersAndInvitationsChangeByStoredIdsOnly) {
  // The count is taken before the call so that only the difference is checked, whatever was logged
  // earlier.
  const int disabled_before = MetricCount("disable_company_member");
  proto::handlers::UpdateCompanyMembers_Request request;
  request.set_company_id(company_);
  request.add_disable_member_ids(company_members_[0]);
  request.add_disable_member_ids(NewId(proto::id::COMPANY_MEMBER));
  request.add_disable_member_ids(people_[2]);  // a user, not a member
  request.add_enable_member_ids(company_members_[1]);
  request.add_enable_member_ids(workgroup_);
  *request.add_invite_contacts() = Invitee("f@example.com");
  request.add_invite_user_ids(people_[3]);
  request.add_invite_user_ids(company_members_[2]);  // not a user id
  request.add_remove_invited_member_ids(invited_a_);
  request.add_remove_invited_member_ids(NewId(proto::id::INVITED_COMPANY_MEMBER));
  request.add_remove_invited_member_ids(invited_folder_member_);
  request.add_remind_invited_member_ids(invited_b_);
  request.add_remind_invited_member_ids(company_);
  // Copies of the objects whose ids are misused in the request, compared byte by byte after the
  // call.
  const User user_before = Read<User>(people_[2]);
  const Workgroup workgroup_before = Read<Workgroup>(workgroup_);
  const InvitedFolderMember folder_invitation_before =
      Read<InvitedFolderMember>(invited_folder_member_);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY_MEMBERS, request));

  const CompanyMember disabled = Read<CompanyMember>(company_members_[0]);
  EXPECT_TRUE(disabled.disabled());
  EXPECT_EQ(DirtyOf(disabled.dirty()), std::vector<int>{11});
  const CompanyMember enabled = Read<CompanyMember>(company_members_[1]);
  EXPECT_FALSE(enabled.disabled());
  // Enabling marks the same entry, 11, as disabling, since both write the `disabled` field.
  EXPECT_EQ(DirtyOf(enabled.dirty()), std::vector<int>{11});
  // Three ids were given to disable but one names a stored member, so one metric is logged.
  EXPECT_EQ(MetricCount("disable_company_member") - disabled_before, 1);
  // The metric carries the member's user id, not the member id that the request named.
  EXPECT_EQ(MetricArg("disable_company_member", "user_id"), people_[0]);
  EXPECT_EQ(MetricArg("disable_company_member", "company_id"), company_);
  EXPECT_EQ(MetricArg("enable_company_member", "user_id"), people_[1]);

  const InvitedCompanyMember withdrawn = Read<InvitedCompanyMember>(invited_a_);
  EXPECT_EQ(withdrawn.level(), proto::teams::InvitedCompanyMemberEnum::REMOVED);
  EXPECT_EQ(DirtyOf(withdrawn.dirty()), std::vector<int>{9});
  const InvitedCompanyMember reminded = Read<InvitedCompanyMember>(invited_b_);
  EXPECT_TRUE(reminded.send_reminder());
  EXPECT_EQ(DirtyOf(reminded.dirty()), std::vector<int>{13});

  int by_address = 0;
  int by_user = 0;
  for (const std::string& id : WrittenOfKind(proto::id::INVITED_COMPANY_MEMBER)) {
    // The two edited invitations were written as well. Skipping them leaves the new ones, whose
    // ids the test cannot know beforehand.
    if (id == invited_a_ || id == invited_b_) continue;
    const InvitedCompanyMember invited = Read<InvitedCompanyMember>(id);
    EXPECT_EQ(invited.company_id(), company_);
    EXPECT_EQ(DirtyOf(invited.dirty()), std::vector<int>{1});
    // Each bool adds 0 or 1. Totals of 1 and 1 show that the contact and the user each got one
    // invitation, and that the member id passed as a user id got none under either key.
    by_address += invited.email() == "f@example.com";
    by_user += invited.user_id() == people_[3];
  }
  EXPECT_EQ(by_address, 1);
  EXPECT_EQ(by_user, 1);
  EXPECT_EQ(Written().size(), 6u);  // two members, two edited and two new invitations

  // The ids of other kinds were not read as members or invitations.
  EXPECT_EQ(Read<User>(people_[2]).SerializeAsString(), user_before.SerializeAsString());
  EXPECT_EQ(Read<Workgroup>(workgroup_).SerializeAsString(), workgroup_before.SerializeAsString());
  EXPECT_EQ(Read<InvitedFolderMember>(invited_folder_member_).SerializeAsString(),
            folder_invitation_before.SerializeAsString());
}

// An invitation named for both withdrawal and a reminder is withdrawn and
// not reminded; the other reminder goes out.
TEST_F(CompanyHandlersTest, AWithdrawnInvitationIsNotReminded) {
  proto::handlers::UpdateCompanyMembers_Request request;
  request.set_company_id(company_);
  // invited_a_ is in both lists, while invited_b_ is only to be reminded and shows that reminders
  // still work in the same call.
  request.add_remove_invited_member_ids(invited_a_);
  request.add_remind_invited_member_ids(invited_a_);
  request.add_remind_invited_member_ids(invited_b_);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY_MEMBERS, request));
  const InvitedCompanyMember withdrawn = Read<InvitedCompanyMember>(invited_a_);
  EXPECT_EQ(withdrawn.level(), proto::teams::InvitedCompanyMemberEnum::REMOVED);
  EXPECT_FALSE(withdrawn.send_reminder());
  // The entry 13, which the reminder leaves on invited_b_ below, must be missing here.
  EXPECT_EQ(DirtyOf(withdrawn.dirty()), std::vector<int>{9});
  const InvitedCompanyMember reminded = Read<InvitedCompanyMember>(invited_b_);
  EXPECT_TRUE(reminded.send_reminder());
  EXPECT_EQ(DirtyOf(reminded.dirty()), std::vector<int>{13});
}

// Each case stores a logo with the given widths, sends a single image and compares the whole list.
// With 32, 64 and 128 stored, a new 64 takes the place of the old one, 16 goes to the front and
// 256 to the end.
TEST_F(CompanyHandlersTest, ALogoImageKeepsTheListInWidthOrderWithOneImagePerSize) {
  struct Case {
    const char* name;
    std::vector<int> stored;
    proto::files::Image image;
    std::vector<std::string> hashes;
  };
  // Only the height differs from the first case's image, and the hash stays "new64". Size means
  // width and height together, so this image is added beside the stored 64 instead of replacing
  // it, and it sorts before it.
  proto::files::Image wide_flat = LogoImage(64, "new");
  wide_flat.set_height(32);
  const Case cases[] = {
      {"same size replaced", {32, 64, 128}, LogoImage(64, "new"), {"old32", "new64", "old128"}},
      {"widest appended",
       {32, 64, 128},
       LogoImage(256, "new"),
       {"old32", "old64", "old128", "new256"}},
      {"narrowest first",
       {32, 64, 128},
       LogoImage(16, "new"),
       {"new16", "old32", "old64", "old128"}},
      {"same width, other height kept",
       {32, 64, 128},
       wide_flat,
       {"old32", "new64", "old64", "old128"}},
      {"empty logo", {}, LogoImage(64, "new"), {"new64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new company for each case keeps images and dirty entries of earlier cases out of the
    // comparison.
    const std::string id = NewId(proto::id::COMPANY);
    Payload payload;
    Company* company = AddServerCopy(payload.mutable_companies(), id, id);
    // The "old" and "new" tags in the hashes tell a stored image from the sent one when their
    // widths are equal.
    for (int width : c.stored) *company->mutable_logo()->add_images() = LogoImage(width, "old");
    Apply(payload);
    proto::handlers::UpdateCompany_Request request;
    request.set_company_id(id);
    *request.mutable_logo_image() = c.image;
    ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, request));
    const Company stored = Read<Company>(id);
    EXPECT_EQ(Hashes(stored.logo()), c.hashes);
    EXPECT_EQ(DirtyOf(stored.dirty()), std::vector<int>{25});
  }
}

TEST_F(CompanyHandlersTest, CompanyFieldsTeamsAndPreferencesApplyWhenPresent) {
  // A whole logo wins over a single image; name and subdomain follow.
  proto::handlers::UpdateCompany_Request request;
  request.set_company_id(company_);
  *request.mutable_logo()->add_images() = LogoImage(48, "whole");
  *request.mutable_logo_image() = LogoImage(64, "single");
  request.set_name("Acme Two");
  request.set_subdomain("acme2");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, request));
  Company company = Read<Company>(company_);
  EXPECT_EQ(Hashes(company.logo()), std::vector<std::string>{"whole48"});
  EXPECT_EQ(company.name(), "Acme Two");
  EXPECT_EQ(company.subdomain(), "acme2");
  // The dirty list keeps the order in which the fields were applied: logo, name, subdomain. It is
  // not sorted, and later calls in this test append to it.
  EXPECT_EQ(DirtyOf(company.dirty()), (std::vector<int>{25, 6, 24}));

  // An unknown team changes nothing; a known one gets the settings whole.
  const Company before = company;
  proto::handlers::UpdateCompany_Request team;
  team.set_company_id(company_);
  team.mutable_zarvo_team()->set_team_id("T9");
  team.mutable_zarvo_team()->mutable_settings()->set_auto_join(true);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, team));
  // The company is still written for an unknown team, but its bytes equal the earlier copy, so no
  // dirty entry was added either.
  EXPECT_EQ(Written(), std::vector<std::string>{company_});
  EXPECT_EQ(Read<Company>(company_).SerializeAsString(), before.SerializeAsString());
  // The same request is sent again with only the team id changed, so the id alone decides whether
  // the settings are taken.
  team.mutable_zarvo_team()->set_team_id("T1");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, team));
  company = Read<Company>(company_);
  EXPECT_TRUE(company.zarvo_teams(0).settings().auto_join());
  // Only the settings are replaced; the team's other fields keep their stored values.
  EXPECT_EQ(company.zarvo_teams(0).team_name(), "Acme chat");
  EXPECT_EQ(DirtyOf(company.dirty()), (std::vector<int>{25, 6, 24, 38}));
  // A request without settings does not mean "leave as is": the stored settings become an empty
  // message, so has_settings() stays true while auto_join is gone.
  team.mutable_zarvo_team()->clear_settings();
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, team));
  company = Read<Company>(company_);
  EXPECT_TRUE(company.zarvo_teams(0).has_settings());
  EXPECT_FALSE(company.zarvo_teams(0).settings().has_auto_join());

  proto::handlers::UpdateCompany_Request prefs;
  prefs.set_company_id(company_);
  prefs.mutable_element_preference()->set_element_config_id("el");
  // An empty value asks for removal, so "b" disappears while "a" and "c", which the request does
  // not name, keep their values.
  AddPref("b", "", prefs.mutable_element_preference());
  ASSERT_TRUE(Call(proto::handlers::UPDATE_COMPANY, prefs));
  company = Read<Company>(company_);
  EXPECT_EQ(Prefs(company.element_preferences(0)),
            (std::vector<std::string>{"a=old a", "c=old c"}));
  ASSERT_EQ(company.dirty_element_preferences_size(), 1);
  // Earlier calls left their own entries in the list, so only the last one is checked.
  EXPECT_EQ(company.dirty().Get(company.dirty_size() - 1), 60);
}

// The stored element has a, b and c; the update sets a and empties b. The result is the updated
// "a=new a" followed by the untouched "c=old c".
TEST(MergeElementPreferencesTest, UpdatedPrefsComeFirstAndEmptyValuesAreRemoved) {
  google::protobuf::RepeatedPtrField<proto::elements::ElementPreferences> prefs;
  google::protobuf::RepeatedPtrField<proto::elements::DirtyElementPreference> dirty;
  proto::elements::ElementPreferences* stored = prefs.Add();
  stored->set_element_config_id("el");
  stored->set_last_updated_usec(5);
  for (const char* key : {"a", "b", "c"}) {
    AddPref(key, std::string("old ") + key, stored);
  }
  proto::elements::ElementPreferences update;
  update.set_element_config_id("el");
  // This time differs from the stored 5 so that the checks below can show that the update's time
  // is never copied.
  update.set_last_updated_usec(99);
  AddPref("a", "new a", &update);
  AddPref("b", "", &update);

  MergeElementPreferences(update, &prefs, &dirty);
  ASSERT_EQ(prefs.size(), 1);
  EXPECT_EQ(Prefs(prefs.Get(0)), (std::vector<std::string>{"a=new a", "c=old c"}));
  // The stored time survives the merge.
  EXPECT_EQ(prefs.Get(0).last_updated_usec(), 5);
  ASSERT_EQ(dirty.size(), 1);
  EXPECT_EQ(dirty.Get(0).element_config_id(), "el");
  // The dirty entry names the removed key "b" as well as the changed "a", so the removal is
  // recorded although the preference is no longer in the list.
  EXPECT_EQ(std::vector<std::string>(dirty.Get(0).keys().begin(), dirty.Get(0).keys().end()),
            (std::vector<std::string>{"a", "b"}));

  // The same update again adds a second dirty entry; a new element gets
  // an entry of its own without a time.
  MergeElementPreferences(update, &prefs, &dirty);
  // Only the element id changes. No stored entry matches it, so the merge appends one, and the
  // empty "b" is left out of it from the start.
  update.set_element_config_id("other");
  MergeElementPreferences(update, &prefs, &dirty);
  // One entry for each of the three calls: dirty entries for the same element are not merged.
  EXPECT_EQ(dirty.size(), 3);
  ASSERT_EQ(prefs.size(), 2);
  EXPECT_EQ(Prefs(prefs.Get(0)), (std::vector<std::string>{"a=new a", "c=old c"}));
  EXPECT_EQ(prefs.Get(1).element_config_id(), "other");
  EXPECT_FALSE(prefs.Get(1).has_last_updated_usec());
  EXPECT_EQ(Prefs(prefs.Get(1)), std::vector<std::string>{"a=new a"});
}

// Covers an empty id, a malformed one, ids of other kinds that are stored, and a well-formed
// company id that is not stored.
TEST_F(CompanyHandlersTest, BadCompanyIdsAnswerFalseAndChangeNothing) {
  for (const std::string& id : {std::string(), std::string("garbage"), people_[0], workgroup_,
                                company_members_[0], NewId(proto::id::COMPANY)}) {
    SCOPED_TRACE(id);
    proto::handlers::UpdateCompanyMembers_Request members;
    members.set_company_id(id);
    // The member id is a stored one, so the company id is what makes the request fail, and the
    // member must stay unedited.
    members.add_disable_member_ids(company_members_[0]);
    *members.add_invite_contacts() = Invitee("g@example.com");
    proto::handlers::UpdateCompany_Request company;
    company.set_company_id(id);
    company.set_name("x");
    ExpectRefused(proto::handlers::UPDATE_COMPANY_MEMBERS, members.SerializeAsString());
    ExpectRefused(proto::handlers::UPDATE_COMPANY, company.SerializeAsString());
  }
}

// The account handlers: the request fields sent, a good answer applied, an
// error with a message answered, and every failure answering false.
class SiteHandlersTest : public AccountHandlersFixture {
 protected:
  // The key under which the fake service is given its answers and returns the requests it
  // received.
  static constexpr char kAccount[] = "account";

  // A successful answer with updates and a full login. `loaded` receives the id of the workgroup
  // in the updates, which StoredWorkgroup() later looks up to tell whether they were applied. The
  // login values differ from each other, so a field copied to the wrong place would show.
  proto::api::AccountResponse GoodAnswer(std::string* loaded) {
    proto::api::AccountResponse answer;
    *answer.mutable_updates() = AnswerWithWorkgroup(loaded);
    proto::api::LoginResponse* login = answer.mutable_login();
    login->set_user_id("UsrAEAAclone");
    login->set_employee(true);
    login->set_session_id("session");
    login->set_desktop_folder_id("desktop");
    login->set_websocket_url("wss://ws.example.com/");
    login->set_multi_account_id("multi");
    login->set_notify_websocket_url("wss://notify.example.com/");
    login->mutable_host()->set_api_base_url("https://clone.example.com/");
    return answer;
  }

  // Runs `id` against every failed answer, an error without a message
  // and a stopped client: false each time and nothing applied.
  template <typename Request>
  void ExpectFailures(proto::handlers::Handler id, const Request& request) {
    std::string loaded;
    const proto::api::AccountResponse good = GoodAnswer(&loaded);
    proto::api::AccountResponse silent = good;
    // Setting should_retry makes the error present while its message stays unset. The updates and
    // login are still there, so the calls can show that they are ignored.
    silent.mutable_error()->set_should_retry(false);
    ExpectFailedCalls(kAccount, id, request, good, silent, loaded);
  }
  // An answer carrying the good updates and an error with `message`.
  proto::api::AccountResponse ErrorAnswer(const std::string& message, std::string* loaded) {
    // The good updates stay in the answer on purpose: without them, a check that nothing was
    // stored would prove nothing.
    proto::api::AccountResponse answer = GoodAnswer(loaded);
    answer.mutable_error()->set_message(message);
    return answer;
  }
};

TEST_F(SiteHandlersTest, MigrationSendsTheSiteAndAnswersTheServersOutcome) {
  proto::handlers::MigrateAccountToSite_Request request;
  request.set_user_request_id("request-1");
  request.set_company_id(company_);
  ExpectFailures(proto::handlers::MIGRATE_ACCOUNT_TO_SITE, request);

  std::string loaded;
  // The answer must be queued before the call that is to receive it. Building it overwrites
  // `loaded`, so each check on `loaded` has to come before the next answer is built.
  service_.AnswerWith(kAccount, ErrorAnswer("site is full", &loaded));
  proto::handlers::MigrateAccountToSite_Response response;
  ASSERT_TRUE(Call(proto::handlers::MIGRATE_ACCOUNT_TO_SITE, request, &response));
  // The failure is stated explicitly: `success` is set to false, not merely left out. The call
  // itself returns true, because an error with a message counts as an answer.
  EXPECT_TRUE(response.has_success());
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.error_message(), "site is full");
  EXPECT_FALSE(StoredWorkgroup(loaded));

  service_.AnswerWith(kAccount, GoodAnswer(&loaded));
  ASSERT_TRUE(Call(proto::handlers::MIGRATE_ACCOUNT_TO_SITE, request, &response));
  EXPECT_TRUE(response.success());
  // The response object is reused, so this also shows that the earlier error message does not
  // linger.
  EXPECT_FALSE(response.has_error_message());
  EXPECT_TRUE(StoredWorkgroup(loaded));
  // The server's updates are stored without being recorded in the call's own change set.
  EXPECT_TRUE(changes_->empty());
  // Earlier calls sent requests too, so the latest one is taken.
  const auto sent = Sent<proto::api::AccountRequest>(kAccount).back();
  EXPECT_EQ(sent.migrate_account_to_site().user_request_id(), "request-1");
  EXPECT_EQ(sent.migrate_account_to_site().company_id(), company_);
  EXPECT_FALSE(sent.has_clone_account_to_site());

  // Both fields go out also when unset; an answer without updates is fine.
  service_.AnswerWith(kAccount, proto::api::AccountResponse());
  ASSERT_TRUE(Call(proto::handlers::MIGRATE_ACCOUNT_TO_SITE,
                   proto::handlers::MigrateAccountToSite_Request(), &response));
  EXPECT_TRUE(response.success());
  const auto bare = Sent<proto::api::AccountRequest>(kAccount).back();
  // Presence is what is tested here: the request was empty, yet both fields are set in what was
  // sent.
  EXPECT_TRUE(bare.migrate_account_to_site().has_user_request_id());
  EXPECT_TRUE(bare.migrate_account_to_site().has_company_id());
}

TEST_F(SiteHandlersTest, ACloneAnswersTheNewAccountsLogin) {
  proto::handlers::CloneAccountToSite_Request request;
  request.set_user_request_id("request-2");
  request.set_company_id(company_);
  ExpectFailures(proto::handlers::CLONE_ACCOUNT_TO_SITE, request);

  std::string loaded;
  service_.AnswerWith(kAccount, ErrorAnswer("not allowed", &loaded));
  proto::handlers::CloneAccountToSite_Response response;
  ASSERT_TRUE(Call(proto::handlers::CLONE_ACCOUNT_TO_SITE, request, &response));
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.error_message(), "not allowed");
  // The service's answer did carry a login, but it is not passed on together with an error.
  EXPECT_FALSE(response.has_login());
  EXPECT_FALSE(StoredWorkgroup(loaded));

  service_.AnswerWith(kAccount, GoodAnswer(&loaded));
  ASSERT_TRUE(Call(proto::handlers::CLONE_ACCOUNT_TO_SITE, request, &response));
  EXPECT_TRUE(response.success());
  EXPECT_TRUE(StoredWorkgroup(loaded));
  // Each value must match the one that GoodAnswer() put in the service's login.
  const auto& login = response.login();
  EXPECT_EQ(login.user_id(), "UsrAEAAclone");
  EXPECT_TRUE(login.employee());
  EXPECT_EQ(login.session_id(), "session");
  EXPECT_EQ(login.desktop_folder_id(), "desktop");
  EXPECT_EQ(login.websocket_url(), "wss://ws.example.com/");
  EXPECT_EQ(login.multi_account_id(), "multi");
  EXPECT_EQ(login.notify_websocket_url(), "wss://notify.example.com/");
  EXPECT_EQ(login.host().api_base_url(), "https://clone.example.com/");
  const auto sent = Sent<proto::api::AccountRequest>(kAccount).back();
  EXPECT_EQ(sent.clone_account_to_site().user_request_id(), "request-2");
  EXPECT_EQ(sent.clone_account_to_site().company_id(), company_);
  // The caller's request never sets this field, so the handler adds it itself.
  EXPECT_TRUE(sent.clone_account_to_site().has_limited_clone_email());

  // Without a login in the answer every login field is still set.
  service_.AnswerWith(kAccount, proto::api::AccountResponse());
  ASSERT_TRUE(Call(proto::handlers::CLONE_ACCOUNT_TO_SITE, request, &response));
  // The service sent no login, so these check only that the fields are present, not what they
  // hold.
  EXPECT_TRUE(response.login().has_user_id());
  EXPECT_TRUE(response.login().has_employee());
  EXPECT_TRUE(response.login().has_host());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
