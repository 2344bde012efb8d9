/*
 * Exercises preference reads, writes and rollout flags over a real LevelDB store in a fresh
 * temporary folder, so each test starts with no values. Tests go through Preferences and also
 * straight to the database, either to check the stored form or to plant data behind its back. A
 * second Preferences over the same database starts without cached state, which is how the rollout
 * tests tell what was stored from what was merely remembered.
 */
#include "syncer/core/database/preferences.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "preferences_test.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so dir_ may be copied from pattern only
    // after this call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
    options_.SetCreateIfMissing(true);
    db::DB* db = nullptr;
    ASSERT_TRUE(db::DB::Open(options_, dir_ + "/store", &db, db::LEVELDB).ok());
    db_.reset(db);
    preferences_ = std::make_unique<Preferences>(db_.get());
  }
  void TearDown() override {
    // Teardown runs against the order of setup: preferences_ was built on the raw pointer from
    // db_, and the store must be closed before its folder is deleted.
    preferences_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Put(const std::string& key, const std::string& value) {
    db::WriteOptions options;
    ASSERT_TRUE(db_->Put(options, key, value).ok());
  }

  std::string dir_;
  db::Options options_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Preferences> preferences_;
};

TEST_F(PreferencesTest, ValuesLiveUnderTheirKeyAndAbsentReadsEmpty) {
  EXPECT_EQ("preference/min_updated_usec", Preferences::Key("min_updated_usec"));
  EXPECT_EQ("", preferences_->Read("never_written"));
  ASSERT_TRUE(preferences_->Write("empty", ""));
  EXPECT_EQ("", preferences_->Read("empty"));
  ASSERT_TRUE(preferences_->Write("installed_usec", "-42"));
  EXPECT_EQ("-42", preferences_->Read("installed_usec"));

  db::ReadOptions options;
  std::string raw;
  ASSERT_TRUE(db_->Get(options, "preference/installed_usec", &raw).ok());
  EXPECT_EQ("-42", raw);
}

TEST_F(PreferencesTest, ReadAllTakesOnlyPreferencesInKeyOrder) {
  Put("object/A/thread", "x");
  // Sorts right after every "preference/" key, since 'f' follows 'e'; a scan that ran past its
  // prefix would pick it up.
  Put("preferencf", "outside");
  Put("preference/b", "2");
  Put("preference/a", "1");
  Put("preference/", "nameless");
  // The map is filled beforehand to show merging: "a" is overwritten by the stored "1", while
  // "kept", which has no stored counterpart, stays.
  std::map<std::string, std::string> all = {{"a", "stale"}, {"kept", "k"}};
  preferences_->ReadAll(&all);
  EXPECT_EQ(
      (std::map<std::string, std::string>{{"", "nameless"}, {"a", "1"}, {"b", "2"}, {"kept", "k"}}),
      all);
}

TEST_F(PreferencesTest, RolloutStateIsEmptyUntilSetThenCachedAndStored) {
  proto::rollouts::RolloutState state;
  preferences_->GetRolloutState(&state);
  EXPECT_FALSE(state.partial_eventual_sync());
  EXPECT_EQ("", preferences_->Read("rollout_state")) << "a first read writes nothing";

  proto::rollouts::RolloutState on;
  on.set_partial_eventual_sync(true);
  Changes changes(Changes::SOURCE_NETWORK);
  preferences_->SetRolloutState(on, &changes);
  EXPECT_EQ(on.SerializeAsString(), preferences_->Read("rollout_state"));
  ChangesData data;
  changes.SerializeForJs(&data);
  EXPECT_TRUE(data.data().rollout_state().partial_eventual_sync())
      << "the editor gets the new flags with the change set";

  // The cache answers from now on, whatever the store holds.
  Put("preference/rollout_state", "garbage");
  preferences_->GetRolloutState(&state);
  EXPECT_TRUE(state.partial_eventual_sync());

  // A new object reads the stored state again.
  Preferences fresh(db_.get());
  // state still holds true from the cached read above, so false here also proves that a failed
  // parse clears the caller's message. "garbage" cannot parse: 'g' is 0x67, whose low three bits
  // give wire type 7, which protobuf does not define.
  fresh.GetRolloutState(&state);
  EXPECT_FALSE(state.partial_eventual_sync()) << "bytes that do not parse give an empty state";
  EXPECT_EQ("garbage", fresh.Read("rollout_state")) << "bad bytes stay until the next set";
}

TEST_F(PreferencesTest, EnableRolloutFlagTurnsOnOnlyFalseBoolFields) {
  EXPECT_FALSE(preferences_->EnableRolloutFlag("no_such_flag"));
  EXPECT_EQ("", preferences_->Read("rollout_state"));
  EXPECT_TRUE(preferences_->EnableRolloutFlag("partial_eventual_sync"));
  EXPECT_FALSE(preferences_->EnableRolloutFlag("partial_eventual_sync")) << "already on";

  proto::rollouts::RolloutState state;
  preferences_->GetRolloutState(&state);
  EXPECT_TRUE(state.partial_eventual_sync());
  Preferences fresh(db_.get());
  fresh.GetRolloutState(&state);
  EXPECT_TRUE(state.partial_eventual_sync());

  // A field of another type is refused.
  const auto* descriptor = proto::rollouts::RolloutState::descriptor();
  // Tries just the first field that is not a bool; if every field were a bool, the loop would
  // check nothing.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const auto* field = descriptor->field(i);
    if (field->type() != google::protobuf::FieldDescriptor::TYPE_BOOL) {
      EXPECT_FALSE(preferences_->EnableRolloutFlag(field->name())) << field->name();
      break;
    }
  }
}

}  // namespace
}  // namespace syncer
