/*
 * Calls the Handlers methods that choose positions for new folder entries and remove an object
 * from its folders, without going through a request. Entries are saved as clean server copies,
 * while dangling index entries are written straight to the database to imitate an index that names
 * an object the store cannot read. The position tests compare keys with those Order makes from the
 * neighbours. The deletion test makes a log write fail first and then repeats the call, to show
 * that the entries change together or not at all.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "tests/syncer/app/runtime/application_fixture.h"

namespace syncer {
namespace testing {
namespace {

class HandlersFolderObjectsTest : public ApplicationFixture {
 protected:
  // The application has to exist before handlers() is used, so it is made before any test body
  // runs.
  HandlersFolderObjectsTest() { MakeApplication(); }

  Handlers* handlers() { return app_->handlers(); }

  // Stores a clean server copy of an entry of `folder` for `object`.
  FolderObject Store(const std::string& id, const std::string& folder, const std::string& object,
                     const std::string& position) {
    FolderObject entry;
    entry.set_id(id);
    // With a sequence and no dirty numbers the entry looks unedited, so dirty numbers seen later
    // come from the handler under test.
    entry.set_sequence(1);
    entry.set_root_id(folder);
    entry.set_folder_id(folder);
    entry.set_object_id(object);
    entry.set_object_type(proto::folders::FolderObjectEnum::THREAD);
    entry.set_position(position);
    Changes changes(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(database_.storage()->SaveObject(entry, &changes));
    return entry;
  }
  // An index entry under `index` whose object is not stored.
  void StoreDanglingEntry(const std::string& index, const std::string& id,
                          const std::string& sort_value) {
    leveldb::WriteBatch batch;
    // Only the index is written. Saving an object would store the record as well, and the id could
    // then be read.
    Indexes::WriteEntry(&batch, nullptr, index, id, sort_value, false);
    // A failed assertion here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(database_.storage()->db()->Write(db::WriteOptions(), &batch).ok());
  }
  std::vector<std::string> Ids(const std::string& index) {
    std::vector<std::string> ids;
    database_.indexes()->ReadIds(index, &ids);
    return ids;
  }
  FolderObject Read(const std::string& id) {
    FolderObject entry;
    // Entries marked deleted are found too, which the deletion test relies on.
    EXPECT_TRUE(database_.storage()->Read(id, &entry, true));
    return entry;
  }

  const std::string folder_ = IdOf(proto::id::FOLDER, "fold01");
};

TEST_F(HandlersFolderObjectsTest, NewEntriesGoAboveTheHighestOrBelowTheLowest) {
  // The key made with no bound on either side; top and bottom are the same place in an empty
  // folder.
  const std::string empty_folder_key = Order::Generate("", "");
  EXPECT_EQ(handlers()->NewFolderObjectPosition(folder_, false), empty_folder_key);
  EXPECT_EQ(handlers()->NewFolderObjectPosition(folder_, true), empty_folder_key);

  const std::string low = IdOf(proto::id::FOLDER_OBJECT, "obj001");
  const std::string high = IdOf(proto::id::FOLDER_OBJECT, "obj002");
  // The middle entry is saved first, so neither the order of saving nor that of the ids matches
  // the order of the positions.
  Store(IdOf(proto::id::FOLDER_OBJECT, "obj003"), folder_, IdOf(proto::id::THREAD, "thrd03"), "m");
  Store(low, folder_, IdOf(proto::id::THREAD, "thrd01"), "d");
  Store(high, folder_, IdOf(proto::id::THREAD, "thrd02"), "t");
  // An entry of another folder does not count.
  Store(IdOf(proto::id::FOLDER_OBJECT, "obj004"), IdOf(proto::id::FOLDER, "fold02"),
        IdOf(proto::id::THREAD, "thrd04"), "z");
  // The folder's index lists the highest position first, so the top neighbour is at the front and
  // the bottom one at the back.
  ASSERT_EQ(Ids("FolderObject/folder/" + folder_).front(), high);

  const std::string top = handlers()->NewFolderObjectPosition(folder_, false);
  EXPECT_GT(top, "t");
  EXPECT_EQ(top, Order::Generate("t", ""));
  const std::string bottom = handlers()->NewFolderObjectPosition(folder_, true);
  EXPECT_LT(bottom, "d");
  // An empty key would sort below "d" as well, but it is the position that removed entries get, so
  // a new entry must not have it.
  EXPECT_FALSE(bottom.empty());
  EXPECT_EQ(bottom, Order::Generate("", "d"));
}

TEST_F(HandlersFolderObjectsTest, AnUnreadableNeighbourGivesTheEmptyFolderKey) {
  const std::string stored = IdOf(proto::id::FOLDER_OBJECT, "obj001");
  Store(stored, folder_, IdOf(proto::id::THREAD, "thrd01"), "m");
  const std::string missing = IdOf(proto::id::FOLDER_OBJECT, "gone01");
  struct Case {
    std::vector<std::string> ids;
    bool at_bottom;
    std::string key;
  };
  // The neighbour is the first id for the top and the last for the bottom. With the unreadable id
  // first, a new top entry gets the empty folder's key, while a new bottom entry still goes below
  // "m". The other end is not tried in its place.
  const Case cases[] = {
      {{}, false, Order::Generate("", "")},
      {{missing, stored}, false, Order::Generate("", "")},
      {{missing, stored}, true, Order::Generate("", "m")},
      {{stored, missing}, false, Order::Generate("m", "")},
      {{stored, missing}, true, Order::Generate("", "")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handlers()->NewPositionBeyond(c.ids, c.at_bottom), c.key);
  }
  // The same through the folder's index.
  StoreDanglingEntry("FolderObject/folder/" + folder_, missing, Order::Reverse("z"));
  ASSERT_EQ(Ids("FolderObject/folder/" + folder_).front(), missing);
  EXPECT_EQ(handlers()->NewFolderObjectPosition(folder_, false), Order::Generate("", ""));
  EXPECT_EQ(handlers()->NewFolderObjectPosition(folder_, true), Order::Generate("", "m"));
}

// An object held in two folders leaves both in one store write: either
// both entries are removed or, when the write fails, neither.
TEST_F(HandlersFolderObjectsTest, DeletingAnObjectRemovesItFromEveryFolderInOneWrite) {
  const std::string other_folder = IdOf(proto::id::FOLDER, "fold02");
  for (const std::string deletion_id : {"", "0123456789ab"}) {
    SCOPED_TRACE(deletion_id);
    // Deleted entries stay stored after the first round, so the second needs ids of its own.
    const std::string round = deletion_id.empty() ? "a" : "b";
    const std::string thread = IdOf(proto::id::THREAD, "thrd0" + round);
    const std::string first = IdOf(proto::id::FOLDER_OBJECT, "first" + round);
    const std::string second = IdOf(proto::id::FOLDER_OBJECT, "secnd" + round);
    const std::string kept = IdOf(proto::id::FOLDER_OBJECT, "kept0" + round);
    const std::string gone = IdOf(proto::id::FOLDER_OBJECT, "gone0" + round);
    Store(first, folder_, thread, "c");
    Store(second, other_folder, thread, "d");
    // An entry of another thread in the same folder, to show that removal goes by object and does
    // not empty the folder.
    Store(kept, folder_, IdOf(proto::id::THREAD, "else0" + round), "e");
    // The object's index also names an entry that cannot be read. Removal must pass over it and
    // still succeed.
    StoreDanglingEntry("FolderObject/object/" + thread, gone, gone);

    // Makes the first write to a .log file fail. LevelDB logs a batch there before applying it, so
    // the whole batch is lost.
    env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
    Changes failed(Changes::SOURCE_LOCAL);
    EXPECT_FALSE(handlers()->DeleteFolderObjects(thread, &failed, deletion_id));
    EXPECT_TRUE(failed.leveldb_write_error());
    EXPECT_FALSE(Read(first).deleted());
    // If each entry had its own write, the second could have gone through after the first one
    // failed.
    EXPECT_FALSE(Read(second).deleted());

    // A new set of changes is needed, as the failed one keeps its write error.
    Changes changes(Changes::SOURCE_LOCAL);
    changes.set_cache_policy(Changes::CACHE_EVERYTHING);
    ASSERT_TRUE(handlers()->DeleteFolderObjects(thread, &changes, deletion_id));
    for (const std::string& id : {first, second}) {
      const FolderObject entry = Read(id);
      EXPECT_TRUE(entry.deleted());
      // The position is set to an empty string and not cleared, so the field is still present.
      EXPECT_TRUE(entry.has_position());
      EXPECT_EQ(entry.position(), "");
      EXPECT_EQ(entry.has_deletion_id(), !deletion_id.empty());
      EXPECT_EQ(entry.deletion_id(), deletion_id);
      // The numbers are the same in both rounds: a deletion id is stored with the entry but not
      // marked as an edit.
      EXPECT_EQ(std::vector<int>(entry.dirty().begin(), entry.dirty().end()),
                (std::vector<int>{9, 3}));
    }
    ChangesData data;
    changes.Serialize(&data);
    EXPECT_EQ(std::set<std::string>(data.ids().begin(), data.ids().end()),
              (std::set<std::string>{first, second}));
    EXPECT_FALSE(Read(kept).deleted());
    EXPECT_EQ(Ids("FolderObject/folder/" + folder_), std::vector<std::string>{kept});
    EXPECT_TRUE(Ids("FolderObject/folder/" + other_folder).empty());
    // Both real entries have left the index, and the dangling one stays because there was no
    // object to change.
    EXPECT_EQ(Ids("FolderObject/object/" + thread), std::vector<std::string>{gone});
    // Nothing left to remove: an empty write that succeeds.
    Changes again(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(handlers()->DeleteFolderObjects(thread, &again, deletion_id));
    EXPECT_TRUE(again.empty());
    // Clean up for the next round.
    Changes cleanup(Changes::SOURCE_LOCAL);
    // Removes the kept entry too. Otherwise the folder would hold two kept entries in the second
    // round, and the check for exactly one would fail.
    ASSERT_TRUE(
        handlers()->DeleteFolderObjects(IdOf(proto::id::THREAD, "else0" + round), &cleanup, ""));
  }
}

}  // namespace
}  // namespace testing
}  // namespace syncer
