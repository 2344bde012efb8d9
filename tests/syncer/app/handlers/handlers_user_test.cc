/*
 * Runs the user handlers against a stored user and checks three things: the fields that changed,
 * the numbers in the user's dirty list, and what was sent to the server. Updates are tested mainly
 * through a table, where each row stores a fresh user, sends one request and compares the user
 * read back. Further tests check that the full and limited requests agree, that parallel updates
 * lose nothing, and that profile edits and user loads apply an answer only when it carries no
 * error. The small builders and key extractors at the top keep the requests and list comparisons
 * short.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "syncer/app/handlers/account_edits.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/account_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::navigation::NavigationLocation;

proto::users::RecentlyPickedColor Color(const std::string& color, int64_t usec) {
  proto::users::RecentlyPickedColor entry;
  entry.set_color(color);
  entry.set_last_use_usec(usec);
  return entry;
}
// The deleted field is set only when true, so an ordinary entry leaves it absent rather than
// present as false.
proto::users::RecentlyPickedImage Image(const std::string& hash, bool deleted) {
  proto::users::RecentlyPickedImage entry;
  entry.mutable_original()->set_hash(hash);
  if (deleted) entry.set_deleted(true);
  return entry;
}
proto::users::RecentlyPickedEmoji Emoji(const std::string& name) {
  proto::users::RecentlyPickedEmoji entry;
  entry.set_emoji_name(name);
  return entry;
}
proto::users::RecentlyPickedSticker Sticker(const std::string& id) {
  proto::users::RecentlyPickedSticker entry;
  entry.mutable_sticker()->set_id(id);
  return entry;
}
proto::users::Email Email(const std::string& address, bool send_notifications) {
  proto::users::Email email;
  email.set_address(address);
  email.set_send_notifications(send_notifications);
  return email;
}
// Gathers one key per entry in stored order and keeps duplicates, so comparing the result with a
// vector checks order and count as well as content.
template <typename Entry, typename KeyOf>
std::vector<std::string> Keys(const google::protobuf::RepeatedPtrField<Entry>& entries,
                              KeyOf key_of) {
  std::vector<std::string> keys;
  for (const Entry& entry : entries) keys.push_back(key_of(entry));
  return keys;
}
std::vector<std::string> Colors(const User& user) {
  return Keys(user.recently_picked_colors(),
              [](const proto::users::RecentlyPickedColor& entry) { return entry.color(); });
}
std::vector<std::string> Emojis(const User& user) {
  return Keys(user.recently_picked_emojis(),
              [](const proto::users::RecentlyPickedEmoji& entry) { return entry.emoji_name(); });
}
std::vector<std::string> Stickers(const User& user) {
  return Keys(
      user.recently_picked_stickers(),
      [](const proto::users::RecentlyPickedSticker& entry) { return entry.sticker().id(); });
}

// The signed-in user as the fixture stored it, before each row puts its
// own stored state in place.
class UserHandlersTest : public AccountHandlersFixture {
 protected:
  // The fixture's constructor has finished before this member is initialised, so the read can use
  // the fixture's database.
  UserHandlersTest() : base_(Read<User>(kUser)) {}

  // Works on a copy of base_, so nothing one row stored or changed reaches the next. The dirty
  // list is cleared last, after setup, so any number found later was put there by the call under
  // test. A null setup stores the base user with only that list cleared.
  void StoreUser(const std::function<void(User*)>& setup) {
    User user = base_;
    if (setup) setup(&user);
    user.clear_dirty();
    ASSERT_TRUE(database_.SaveObject(user, nullptr));
  }

  const User base_;
};

TEST_F(UserHandlersTest, UserUpdatesChangeThePresentFieldsAndListTheirNumbers) {
  struct Row {
    const char* name;
    std::function<void(User*)> stored;
    std::function<void(proto::handlers::UpdateUser_Request*)> request;
    // The exact dirty list expected, in order and with repeats. An empty list also demands that
    // the stored user comes out unchanged byte for byte.
    std::vector<int> dirty;
    std::function<void(const User&)> check;
  };
  // Two integrations, the first the default.
  const auto two_organisations = [](User* user) {
    for (const char* org : {"org1", "org2"}) {
      User_VantorelleAuthData* data = user->add_vantorelle_integration_data();
      data->set_organization_id(org);
      // Both entries get an explicit flag, so org2 starts with is_default present and false, not
      // absent.
      data->set_is_default(std::string(org) == "org1");
    }
  };
  const Row rows[] = {
      {"no field", nullptr, nullptr, {}, nullptr},
      {"colours merged by colour",
       [](User* user) {
         for (const char* color : {"red", "blue", "green"}) {
           *user->add_recently_picked_colors() = Color(color, 1);
         }
       },
       [](proto::handlers::UpdateUser_Request* request) {
         *request->add_recently_picked_colors() = Color("blue", 2);
         *request->add_recently_picked_colors() = Color("black", 2);
       },
       {84},
       [](const User& user) {
         // The stored blue leaves its place and the sent one goes to the end: red, blue, green
         // plus blue, black gives red, green, blue, black. Blue is therefore at index 2, and its
         // time of 2 shows that the sent entry was kept, not the stored one with time 1.
         EXPECT_EQ(Colors(user), (std::vector<std::string>{"red", "green", "blue", "black"}));
         EXPECT_EQ(user.recently_picked_colors(2).last_use_usec(), 2);
       }},
      {"a deleted image replaces its hash",
       [](User* user) {
         *user->add_recently_picked_images() = Image("h1", false);
         *user->add_recently_picked_images() = Image("h2", false);
       },
       [](proto::handlers::UpdateUser_Request* request) {
         *request->add_recently_picked_images() = Image("h1", true);
       },
       {98},
       [](const User& user) {
         // The size is asserted first because the index reads below need two entries. Stored h1,
         // h2 plus a deleted h1 gives h2, h1: the deleted entry stays in the list as a marker
         // instead of just removing its hash.
         ASSERT_EQ(user.recently_picked_images_size(), 2);
         EXPECT_EQ(user.recently_picked_images(0).original().hash(), "h2");
         EXPECT_EQ(user.recently_picked_images(1).original().hash(), "h1");
         EXPECT_TRUE(user.recently_picked_images(1).deleted());
       }},
      {"milestones by field name",
       nullptr,
       [](proto::handlers::UpdateUser_Request* request) {
         request->add_usage_milestones("created_document");
         // A name that matches no milestone field is passed over without failing the call or the
         // valid name beside it.
         request->add_usage_milestones("no_such_milestone");
       },
       {24},
       [](const User& user) {
         // Comparing the whole serialised message shows that created_document is the only
         // milestone set, so the unknown name left no trace.
         proto::users::UsageMilestones expected;
         expected.set_created_document(true);
         EXPECT_EQ(user.usage_milestones().SerializeAsString(), expected.SerializeAsString());
       }},
      {"a location sent twice is kept twice",
       nullptr,
       [](proto::handlers::UpdateUser_Request* request) {
         const NavigationLocation location = proto::navigation::ALL_DOCUMENTS;
         request->add_scoped_search_nux_seen_locations(location);
         request->add_scoped_search_nux_seen_locations(location);
       },
       {96},
       [](const User& user) {
         EXPECT_EQ(user.feature_usage().scoped_search_nux_seen_locations_size(), 2);
         // The nested feature_usage message keeps a dirty list of its own. It names its field once
         // although two locations were added, while the user's list carries 96 for the change.
         EXPECT_EQ(DirtyOf(user.feature_usage().dirty()), std::vector<int>{2});
       }},
      {"task threads without the empty id",
       [](User* user) { user->add_personal_task_thread_ids("t0"); },
       [](proto::handlers::UpdateUser_Request* request) {
         for (const char* id : {"t1", "", "t3"}) request->add_personal_task_thread_ids(id);
       },
       {90},
       [](const User& user) {
         // The sent ids replace the stored list instead of joining it: t0 is gone, the empty id is
         // dropped, and t1 and t3 keep their order.
         EXPECT_EQ(std::vector<std::string>(user.personal_task_thread_ids().begin(),
                                            user.personal_task_thread_ids().end()),
                   (std::vector<std::string>{"t1", "t3"}));
       }},
      {"an address's notifications unchanged",
       [](User* user) { *user->add_emails() = Email("me@example.com", false); },
       [](proto::handlers::UpdateUser_Request* request) {
         *request->mutable_email() = Email("me@example.com", false);
       },
       {},
       nullptr},
      {"an address's notifications changed",
       [](User* user) {
         *user->add_emails() = Email("old@example.com", true);
         *user->add_emails() = Email("me@example.com", false);
       },
       [](proto::handlers::UpdateUser_Request* request) {
         *request->mutable_email() = Email("me@example.com", true);
       },
       {23},
       [](const User& user) {
         // Only the entry with the sent address is switched. The other one was already true and
         // must stay so, and the list of addresses does not grow.
         EXPECT_TRUE(user.emails(0).send_notifications());
         EXPECT_TRUE(user.emails(1).send_notifications());
       }},
      {"the first unverified address removed",
       [](User* user) {
         // The same address is stored twice so the row can tell removing the first match from
         // removing every match: x, y, x becomes y, x.
         for (const char* address : {"x@example.com", "y@example.com", "x@example.com"}) {
           *user->add_unverified_emails() = Email(address, true);
         }
       },
       [](proto::handlers::UpdateUser_Request* request) {
         *request->mutable_remove_unverified_email() = Email("x@example.com", true);
       },
       {40},
       [](const User& user) {
         ASSERT_EQ(user.unverified_emails_size(), 2);
         EXPECT_EQ(user.unverified_emails(0).address(), "y@example.com");
       }},
      {"an empty notification message, inbox choice not taken",
       [](User* user) { user->mutable_notification_settings()->set_show_in_inbox(true); },
       [](proto::handlers::UpdateUser_Request* request) {
         // Setting false makes the field present in the request, yet the stored true must survive.
         // The notification message being there is enough to list 39, even when nothing in it is
         // taken over.
         request->mutable_notification_settings()->set_show_in_inbox(false);
       },
       {39},
       [](const User& user) { EXPECT_TRUE(user.notification_settings().show_in_inbox()); }},
      {"default organisation, then the list replaced",
       two_organisations,
       [](proto::handlers::UpdateUser_Request* request) {
         request->set_default_vantorelle_organization_id("org2");
         // Both parts of the request touch the same user field, and each adds its number, so 113
         // is expected twice. Repeats are not folded together. The replacement list wins in the
         // stored result, which leaves org3 alone.
         request->add_vantorelle_integration_data()->set_organization_id("org3");
       },
       {113, 113},
       [](const User& user) {
         ASSERT_EQ(user.vantorelle_integration_data_size(), 1);
         EXPECT_EQ(user.vantorelle_integration_data(0).organization_id(), "org3");
       }},
      {"default organisation only",
       two_organisations,
       [](proto::handlers::UpdateUser_Request* request) {
         request->set_default_vantorelle_organization_id("org2");
       },
       {113},
       [](const User& user) {
         // The old default has its flag cleared, not set to false, so the check is on presence.
         // Only the entry named in the request carries the flag afterwards.
         EXPECT_FALSE(user.vantorelle_integration_data(0).has_is_default());
         EXPECT_TRUE(user.vantorelle_integration_data(1).is_default());
       }},
      {"the shared group's order",
       nullptr,
       [](proto::handlers::UpdateUser_Request* request) {
         *request->add_recently_picked_images() = Image("h", false);
         *request->add_recently_picked_emojis() = Emoji("smile");
         *request->add_recently_picked_stickers() = Sticker("s");
         *request->add_recently_picked_colors() = Color("red", 1);
         // The request is filled in a different order from the expected list, because the numbers
         // follow the order in which the update applies fields. Images are set first here, for
         // example, yet their number, 98, comes last.
         request->add_recent_task_searches()->set_query_string("due");
         request->add_scoped_search_nux_seen_locations(proto::navigation::ALL_DOCUMENTS);
         request->mutable_element_preference()->set_element_config_id("el");
         request->add_usage_milestones("created_folder");
         request->set_read_signals_usec(7);
         request->set_seen_signals_usec(6);
       },
       {30, 106, 24, 74, 96, 81, 84, 86, 87, 98},
       [](const User& user) {
         EXPECT_EQ(user.seen_signals_usec(), 6);
         EXPECT_EQ(user.read_signals_usec(), 7);
         EXPECT_TRUE(user.usage_milestones().created_folder());
         // The single element_preference of the request ends up as an entry in the user's
         // dirty_element_preferences.
         EXPECT_EQ(user.dirty_element_preferences_size(), 1);
       }},
      {"the own fields' order",
       nullptr,
       [](proto::handlers::UpdateUser_Request* request) {
         // Touching the mutable accessor is enough to make the empty message present, and presence
         // alone gets it stored and listed.
         request->mutable_do_not_disturb();
         request->set_snake_high_score(9);
         // False is still a value that was sent. Seven fields are set in this request and seven
         // numbers are expected, so a test on truth instead of presence would lose one.
         request->set_signal_emails_enabled(false);
         request->set_country("NZ");
         request->set_language("en");
         request->add_pictures()->set_url("https://example.com/p.png");
         request->set_tasks_hide_usec(3);
       },
       {76, 51, 38, 13, 91, 97, 122},
       [](const User& user) {
         EXPECT_EQ(user.country(), "NZ");
         EXPECT_EQ(user.pictures_size(), 1);
         EXPECT_TRUE(user.has_do_not_disturb());
       }},
  };
  // The order inside the loop matters: the row's user is stored, then read back as the reference,
  // and only then is the request sent.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StoreUser(row.stored);
    // Read from the database rather than kept from the setup, so both sides of the byte comparison
    // below have been through storage.
    const User before = Read<User>(kUser);
    proto::handlers::UpdateUser_Request request;
    if (row.request) row.request(&request);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_USER, request));
    // The user is expected among the written objects in every row, even where the request changes
    // nothing.
    EXPECT_EQ(Written(), std::vector<std::string>{kUser});
    const User after = Read<User>(kUser);
    EXPECT_EQ(DirtyOf(after.dirty()), row.dirty);
    // The object's own dirty state must agree with its list: set when at least one number was
    // added, clear when none was.
    EXPECT_EQ(Dirty(kUser), !row.dirty.empty());
    if (row.dirty.empty()) {
      // An empty dirty list alone would not reveal a field changed without being listed. The byte
      // comparison does.
      EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
    }
    if (row.check) row.check(after);
  }
}

// Calls ApplyUserUpdate directly with equal contents in both request types, each on its own copy
// of one user, then sends the limited request through its handler to check the fields that only it
// applies. Additions to the shared group must be made in both forms for the two to stay equal.
TEST_F(UserHandlersTest, BothRequestTypesApplyTheSharedGroupAlike) {
  proto::handlers::UpdateUser_Request full;
  proto::handlers::UpdateUserLimited_Request limited;
  full.set_seen_signals_usec(11);
  limited.set_seen_signals_usec(11);
  full.set_read_signals_usec(12);
  limited.set_read_signals_usec(12);
  *full.add_recently_picked_images() = Image("h", false);
  *limited.add_recently_picked_images() = Image("h", false);
  *full.add_recently_picked_emojis() = Emoji("wave");
  *limited.add_recently_picked_emojis() = Emoji("wave");
  full.add_recent_task_searches()->set_query_string("q");
  limited.add_recent_task_searches()->set_query_string("q");
  User stored = base_;
  // The stored user already has the query that both requests send, so a merge by query would leave
  // one entry. Two are expected.
  stored.add_recent_task_searches()->set_query_string("q");
  User from_full = stored;
  User from_limited = stored;
  ApplyUserUpdate(full, &from_full);
  ApplyUserUpdate(limited, &from_limited);
  EXPECT_EQ(from_full.SerializeAsString(), from_limited.SerializeAsString());
  EXPECT_EQ(from_full.recent_task_searches_size(), 2);  // kept in full
  // These are the shared numbers in the same relative order as in the table row for that group,
  // with the fields not sent simply left out.
  EXPECT_EQ(DirtyOf(from_full.dirty()), (std::vector<int>{30, 106, 81, 87, 98}));

  // The limited form's own fields.
  StoreUser([](User* user) {
    // The request below leaves this field out, so it shows whether template_adoption is merged or
    // replaced. A replacement would lose the true value.
    user->mutable_template_adoption()->set_marked_as_template(true);
    user->mutable_template_adoption()->set_seen_nux_flow(false);
  });
  limited.set_selected_slide_layout_picker_tab_id("layouts");
  limited.mutable_template_adoption()->set_seen_nux_flow(true);
  limited.mutable_do_not_disturb();  // not read
  ASSERT_TRUE(Call(proto::handlers::UPDATE_USER_LIMITED, limited));
  const User after = Read<User>(kUser);
  // The limited request's own numbers follow those of the shared group. The do_not_disturb message
  // that was sent adds none.
  EXPECT_EQ(DirtyOf(after.dirty()), (std::vector<int>{30, 106, 81, 87, 98, 108, 123}));
  EXPECT_EQ(after.selected_slide_layout_picker_tab_id(), "layouts");
  EXPECT_TRUE(after.template_adoption().marked_as_template());
  EXPECT_TRUE(after.template_adoption().seen_nux_flow());
  EXPECT_FALSE(after.has_do_not_disturb());
}

// Several editor updates of different fields and sync answers rewriting
// the user, all at once: every update's fields and numbers are kept.
TEST_F(UserHandlersTest, ConcurrentUpdatesKeepEveryField) {
  constexpr int kCalls = 25;
  // Every call gets its own Changes and response, so the threads share only the application and
  // its database, which are what is being tested.
  auto call = [this](proto::handlers::Handler id, const std::string& request) {
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    EXPECT_TRUE(app_->handlers()->Call(id, request, &response, &changes, false));
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      // Each pass uses a new key, e0 to e24, so the final count is 25 whether or not equal keys
      // are merged. The colour and sticker loops do the same.
      proto::handlers::UpdateUser_Request request;
      *request.add_recently_picked_emojis() = Emoji("e" + std::to_string(i));
      call(proto::handlers::UPDATE_USER, request.SerializeAsString());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      proto::handlers::UpdateUser_Request request;
      *request.add_recently_picked_colors() = Color("c" + std::to_string(i), i);
      // Counting from 1 makes the last value equal kCalls. This thread alone writes the field, so
      // the final value must be exactly 25, however the threads interleave.
      request.set_seen_signals_usec(i + 1);
      call(proto::handlers::UPDATE_USER, request.SerializeAsString());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      proto::handlers::UpdateUserLimited_Request request;
      *request.add_recently_picked_stickers() = Sticker("s" + std::to_string(i));
      request.set_read_signals_usec(i + 1);
      call(proto::handlers::UPDATE_USER_LIMITED, request.SerializeAsString());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      Payload payload;
      User* user = AddServerCopy(payload.mutable_users(), kUser, kUser);
      // The sequence rises from 2 to 26, so each server copy is newer than the one before it while
      // local edits are still arriving.
      user->set_sequence(2 + i);
      user->set_name("Own User " + std::to_string(i));
      Changes changes(Changes::SOURCE_NETWORK);
      EXPECT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                                &changes, Source_Type_LISTEN));
    }
  });
  // All threads must have ended before the user is read. They also use locals of this test by
  // reference, so none may outlive it.
  for (std::thread& thread : threads) thread.join();

  const User user = Read<User>(kUser);
  EXPECT_EQ(Emojis(user).size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(Colors(user).size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(Stickers(user).size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(user.seen_signals_usec(), kCalls);
  EXPECT_EQ(user.read_signals_usec(), kCalls);
  // Only membership is checked, because the order and any repeats in the list depend on how the
  // threads interleaved.
  for (int field : {30, 84, 87, 86, 106}) {
    EXPECT_TRUE(HasDirty(user.dirty(), field)) << field;
  }
  // The server copies must not clear the user's dirty state, since the local edits are still
  // waiting to be sent.
  EXPECT_TRUE(Dirty(kUser));
}

// Moves from answers that must leave the user alone to one that is applied, then checks which
// fields reach the server. All the answers carry the same updates, a workgroup and a renamed user,
// so whatever differs in the result comes from the error part.
TEST_F(UserHandlersTest, ProfileEditsSendOnlyThePresentFieldsAndApplyTheUpdates) {
  constexpr char kAccount[] = "account";
  std::string loaded;
  proto::api::AccountResponse good;
  *good.mutable_updates() = AnswerWithWorkgroup(&loaded);
  // Points into good and is read until the end of the success case, so good must not be cleared or
  // reassigned before then. The answers below are copies, and changing them leaves this user
  // untouched.
  User* renamed =
      AddServerCopy(good.mutable_updates()->mutable_payloads()->mutable_users(), kUser, kUser);
  renamed->set_sequence(5);
  renamed->set_name(std::string("Renamed ") + std::string(100, 'x'));
  proto::api::AccountResponse silent = good;
  // An error without a message makes the call itself fail, as there is no text to hand back to the
  // caller.
  silent.mutable_error()->set_should_retry(false);
  proto::api::AccountResponse refused = good;
  // An error with a message is a completed call: the handler returns true and passes the text on
  // in its response.
  refused.mutable_error()->set_message("name not allowed");

  proto::handlers::EditProfile_Request request;
  request.set_name(renamed->name());
  ExpectFailedCalls(kAccount, proto::handlers::EDIT_PROFILE, request, good, silent, loaded);
  EXPECT_EQ(Read<User>(kUser).name(), "Own User");

  service_.AnswerWith(kAccount, refused);
  proto::handlers::EditProfile_Response response;
  ASSERT_TRUE(Call(proto::handlers::EDIT_PROFILE, request, &response));
  EXPECT_EQ(response.error_message(), "name not allowed");
  EXPECT_EQ(Read<User>(kUser).name(), "Own User");
  // The refused answer held this workgroup too, so its absence shows that the updates beside an
  // error message are dropped.
  EXPECT_FALSE(StoredWorkgroup(loaded));

  service_.AnswerWith(kAccount, good);
  ASSERT_TRUE(Call(proto::handlers::EDIT_PROFILE, request, &response));
  // The response object is the one that held the refusal, so this also shows that the old message
  // does not linger.
  EXPECT_FALSE(response.has_error_message());
  EXPECT_EQ(Read<User>(kUser).name(), renamed->name());
  // The rename reached the database, but the caller's own changes stay empty.
  EXPECT_TRUE(changes_->empty());
  // Earlier calls were recorded as well, so the last request is the one that belongs to this call.
  auto sent = Sent<proto::api::AccountRequest>(kAccount).back();
  EXPECT_EQ(sent.edit_profile().name(), renamed->name());
  EXPECT_FALSE(sent.edit_profile().has_job_title());

  request.clear_name();
  request.set_job_title("Engineer");
  ASSERT_TRUE(Call(proto::handlers::EDIT_PROFILE, request));
  sent = Sent<proto::api::AccountRequest>(kAccount).back();
  // The name has to be absent, not empty, so that an edit of the job title alone says nothing
  // about the name.
  EXPECT_FALSE(sent.edit_profile().has_name());
  EXPECT_EQ(sent.edit_profile().job_title(), "Engineer");

  // Neither field: the server is still asked, with no edit.
  ASSERT_TRUE(Call(proto::handlers::EDIT_PROFILE, proto::handlers::EditProfile_Request()));
  sent = Sent<proto::api::AccountRequest>(kAccount).back();
  EXPECT_FALSE(sent.has_edit_profile());
}

// Checks that a load stores the answer's contents only when it has no error, and that the request
// names a user in either case.
TEST_F(UserHandlersTest, UserDataLoadsSendTheUserAndApplyOnlyAGoodAnswer) {
  constexpr char kEndpoint[] = "load-user-data";
  std::string loaded;
  proto::api::SyncerResponse answer = AnswerWithWorkgroup(&loaded);
  proto::api::SyncerResponse error = answer;
  // Here an error with a message fails the call, unlike a profile edit, where the same kind of
  // answer is reported through the response.
  error.mutable_error()->set_message("no such user");
  proto::handlers::LoadUserData_Request request;
  request.set_user_id(people_[0]);

  ExpectFailedCalls(kEndpoint, proto::handlers::LOAD_USER_DATA, request, answer, error, loaded);

  service_.AnswerWith(kEndpoint, answer);
  ASSERT_TRUE(Call(proto::handlers::LOAD_USER_DATA, request));
  EXPECT_TRUE(StoredWorkgroup(loaded));
  EXPECT_TRUE(changes_->empty());
  EXPECT_EQ(Sent<proto::api::LoadUserDataRequest>(kEndpoint).back().user_id(), people_[0]);
  ASSERT_TRUE(Call(proto::handlers::LOAD_USER_DATA, proto::handlers::LoadUserData_Request()));
  // The caller gave no user id, yet the field is still present in what is sent. Only its presence
  // is checked, not its value.
  EXPECT_TRUE(Sent<proto::api::LoadUserDataRequest>(kEndpoint).back().has_user_id());
}

// Handlers can be built on a database alone. The four that need the server must then return false
// instead of using the null application, even for empty requests.
TEST_F(UserHandlersTest, WithoutAnApplicationTheServerHandlersFail) {
  Handlers handlers(&database_, nullptr);
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::EditProfile_Response profile;
  EXPECT_FALSE(handlers.EditProfile(proto::handlers::EditProfile_Request(), &profile, &changes));
  proto::handlers::LoadUserData_Response user;
  EXPECT_FALSE(handlers.LoadUserData(proto::handlers::LoadUserData_Request(), &user, &changes));
  proto::handlers::LoadWorkgroupData_Response workgroup;
  EXPECT_FALSE(handlers.LoadWorkgroupData(proto::handlers::LoadWorkgroupData_Request(), &workgroup,
                                          &changes));
  proto::handlers::MigrateAccountToSite_Response migrate;
  EXPECT_FALSE(handlers.MigrateAccountToSite(proto::handlers::MigrateAccountToSite_Request(),
                                             &migrate, &changes));
  // A false result could also come from a failed exchange. A count of zero shows that the calls
  // ended before any request went out.
  EXPECT_EQ(service_.RequestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
