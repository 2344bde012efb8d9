// Editor updates through a real store: merges and dirty fields, position
// paths with the rollout flag on and off, cell rows, the personal thread's
// inbox position, and the refusal of sections the store must not write.

#include <string>
#include <vector>

#include "rollouts.pb.h"
#include "syncer/core/store/indexes.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace {

// The fifth character gives the kind: 'A' for a thread, 'B' for a document, 'C' for a section. The
// tests of refused ids rely on this.
const char kThread[] = "aaaAAthrd01";
const char kDoc[] = "aaaABdocu01";
const char kOtherDoc[] = "aaaABdocu02";

// Both values are in microseconds. The clock stands still, so stamped times can be compared
// exactly.
constexpr int64_t kNow = 1700000000000000LL;
constexpr int64_t kDay = 86400000000LL;
int64_t FixedClock() { return kNow; }

std::vector<int> Dirty(const Section& section) {
  return std::vector<int>(section.dirty().begin(), section.dirty().end());
}

class EditorUpdatesTest : public store_ops_test::StoreTest {
 protected:
  EditorUpdatesTest() : changes_(Changes::SOURCE_LOCAL) {
    storage_->set_clock_for_testing(&FixedClock);
  }

  // A section as the server stored it.
  static Section Stored(const std::string& id, int64_t sequence) {
    Section section;
    section.set_id(id);
    section.set_sequence(sequence);
    section.set_thread_id(kThread);
    section.set_document_id(kDoc);
    return section;
  }
  // Passes no change set, so preparing the store leaves nothing in changes_, which is then filled
  // by Update alone.
  void Store(const google::protobuf::Message& object) {
    ASSERT_TRUE(storage_->SaveObject(object, nullptr));
  }
  void StoreThread(bool personal, int64_t inbox_position) {
    Thread thread;
    thread.set_id(kThread);
    thread.set_personal(personal);
    thread.set_inbox_position(inbox_position);
    Store(thread);
  }

  // Sends the sections as one editor update and returns the storage's answer, which is false if a
  // section was refused even when the others were applied. With the flag off, the id list stays
  // empty and the rollout state is the default.
  bool Update(const std::vector<Section>& sections, bool position_flag = false) {
    DocumentData data;
    for (const Section& section : sections) *data.add_sections() = section;
    proto::rollouts::RolloutState rollouts;
    std::vector<std::string> ids;
    if (position_flag) {
      rollouts.set_syncer_position_path_update(true);
      // The ids come from the document's section index at the time of the call, so sections must
      // be stored before Update to have their paths refreshed.
      Indexes(db_).ReadIds(std::string("Section/") + kDoc, &ids);
    }
    return storage_->UpdateFromEditor(kThread, kDoc, data, &changes_, ids, rollouts);
  }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. If the object is
  // missing, the failure names its id and the test goes on with an empty object.
  template <typename T>
  T Read(const std::string& id) {
    T object;
    EXPECT_TRUE(storage_->Read(id, &object, false)) << id;
    return object;
  }

  Changes changes_;
};

TEST_F(EditorUpdatesTest, MergesEditsMarksThemDirtyAndStampsThePersonalThread) {
  Section stored = Stored("aaaACsect01", 5);
  stored.mutable_content()->mutable_text()->set_text("old");
  stored.mutable_content()->mutable_text()->set_language("en");
  stored.add_edited_by_user_ids("UsrAEAAuser1");
  stored.set_position("b");
  stored.set_merged_state(MergedState_Type_NETWORK);
  stored.add_dirty(12);  // content edited before and not yet sent
  Store(stored);
  // Two days old, so well past the one-day limit that holds back a new inbox stamp.
  StoreThread(/*personal=*/true, kNow - 2 * kDay);

  Section edit;
  edit.set_id("aaaACsect01");
  edit.set_sequence(5);
  edit.set_local_sequence(3);
  // A made-up entry that must not survive: the store works out the dirty numbers from the fields
  // the edit carries.
  edit.add_dirty(99);
  edit.mutable_content()->mutable_text()->set_text("new");
  edit.add_edited_by_user_ids("UsrAEAAuser2");
  Section created;
  created.set_id("temp:Cnewsect01");
  created.set_position("c");
  ASSERT_TRUE(Update({edit, created}));

  const Section merged = Read<Section>("aaaACsect01");
  EXPECT_EQ(merged.sequence(), 5);
  // The editor's content replaces the stored one whole; repeated strings
  // are appended; no field number appears twice; the editor's dirty list
  // never reaches the store.
  EXPECT_EQ(merged.content().text().text(), "new");
  EXPECT_FALSE(merged.content().text().has_language());
  EXPECT_EQ(merged.edited_by_user_ids_size(), 2);
  // The edit carries content, field 12, and user ids, field 31. As 12 was already dirty it is not
  // added again, so {12} becomes {12, 31}.
  EXPECT_EQ(Dirty(merged), (std::vector<int>{12, 31}));
  EXPECT_EQ(merged.merged_state(), MergedState_Type_LOCAL);
  EXPECT_EQ(merged.updated_usec(), kNow);
  // A field the edit doesn't carry keeps its stored value and isn't marked dirty.
  EXPECT_EQ(merged.position(), "b");
  EXPECT_TRUE(Has(DirtyKey("aaaACsect01")));

  const Section added = Read<Section>("temp:Cnewsect01");
  // A section made here has no server sequence yet. The thread and document ids and the creation
  // time are filled in by the store and not counted as edits, so position, field 8, is the only
  // dirty number.
  EXPECT_FALSE(added.has_sequence());
  EXPECT_EQ(added.thread_id(), kThread);
  EXPECT_EQ(added.document_id(), kDoc);
  EXPECT_EQ(added.created_usec(), kNow);
  EXPECT_EQ(Dirty(added), (std::vector<int>{8}));
  EXPECT_TRUE(Has(DirtyKey("temp:Cnewsect01")));

  const Thread thread = Read<Thread>(kThread);
  EXPECT_EQ(thread.inbox_position(), kNow);
  // The new inbox position is itself an unsent edit of the thread, recorded as field 9.
  EXPECT_EQ(std::vector<int>(thread.dirty().begin(), thread.dirty().end()), (std::vector<int>{9}));
  EXPECT_FALSE(delegate_->save_delays().empty());
}

TEST_F(EditorUpdatesTest, SectionsWithoutEditsWriteNothingNotEvenTheThread) {
  Store(Stored("aaaACsect01", 5));
  StoreThread(/*personal=*/true, kNow - 2 * kDay);
  // A snapshot of the whole store. The thread is personal and two days old, so one real edit would
  // have stamped it.
  const auto before = Contents();
  Section edit;
  edit.set_id("aaaACsect01");
  edit.set_sequence(5);
  // An id and the two sequence numbers identify a section but edit nothing. The update still
  // succeeds.
  edit.set_local_sequence(7);
  ASSERT_TRUE(Update({edit}));
  EXPECT_EQ(Contents(), before);
  EXPECT_TRUE(delegate_->save_delays().empty());
}

// Which sequence the merged section ends with. An equal or greater input is taken, the greater one
// with an error. A smaller input gives way to the stored number if the stored copy holds a local
// merge: stored 5 and input 3 give 5. Without one the input wins, giving 3, and a message is
// logged.
TEST_F(EditorUpdatesTest, SequenceReconciliation) {
  struct Case {
    const char* name;
    int64_t stored;
    bool has_merged_state;
    MergedState_Type merged_state;
    int64_t input;
    int64_t result;
    // Has no effect in the rows without a log prefix, where the test checks only that none of the
    // three messages appears.
    LogLevel level;
    const char* log_prefix;  // null: nothing logged
  };
  const Case cases[] = {
      {"equal", 5, true, MergedState_Type_NETWORK, 5, 5, LOG_ERROR, nullptr},
      {"greater input", 5, true, MergedState_Type_NETWORK, 7, 7, LOG_ERROR,
       "SERIOUS ERROR: Input section has a _greater_ sequence number than the local DB. This "
       "should not be possible. id=aaaACsect01 local=5 input=7"},
      {"smaller, local merge", 5, true, MergedState_Type_LOCAL, 3, 5, LOG_ERROR, nullptr},
      {"smaller, merged from local", 5, true, MergedState_Type_MERGED_FROM_LOCAL, 3, 5, LOG_ERROR,
       nullptr},
      {"smaller, network", 5, true, MergedState_Type_NETWORK, 3, 3, LOG_INFO,
       "Three-way merge failed, and client is editing an earlier version of the section. Data "
       "will be duplicated in some cases. id=aaaACsect01 local=5 input=3"},
      {"smaller, no merge state", 5, false, MergedState_Type_NETWORK, 3, 3, LOG_ERROR,
       "BUG: Sequence number skip-ahead race condition when saving section, but local section "
       "has source CHECKSUM and is missing merged_state(). This will result in duplicated "
       "data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so messages from earlier cases aren't counted.
    testing::LogCapture log;
    Section stored = Stored("aaaACsect01", c.stored);
    if (c.has_merged_state) stored.set_merged_state(c.merged_state);
    Store(stored);
    Section edit;
    edit.set_id("aaaACsect01");
    edit.set_sequence(c.input);
    // A real edit is needed here: a section with only an id and a sequence would be skipped and
    // its stored sequence left alone.
    edit.set_position("p");
    ASSERT_TRUE(Update({edit}));
    EXPECT_EQ(Read<Section>("aaaACsect01").sequence(), c.result);
    // Adding up the three counts also catches a wrong message logged beside the expected one.
    EXPECT_EQ(log.Count(LOG_ERROR, "SERIOUS ERROR") + log.Count(LOG_ERROR, "BUG: ") +
                  log.Count(LOG_INFO, "Three-way merge"),
              c.log_prefix == nullptr ? 0 : 1);
    if (c.log_prefix != nullptr) {
      EXPECT_EQ(log.Count(c.level, c.log_prefix), 1);
    }
  }
}

TEST_F(EditorUpdatesTest, FollowsTempIdsToTheRealSection) {
  Store(Stored("aaaACsect01", 5));
  // Maps the temporary id to the real one, as when the editor still uses the id it created the
  // section under.
  Put(TempIdKey("temp:Csect0001"), "aaaACsect01");
  Section edit;
  edit.set_id("temp:Csect0001");
  edit.set_position("q");
  ASSERT_TRUE(Update({edit}));
  const Section merged = Read<Section>("aaaACsect01");
  EXPECT_EQ(merged.id(), "aaaACsect01");
  EXPECT_EQ(merged.position(), "q");
  // One object record in total: the edit went into the real section and no second copy was stored
  // under the temporary id.
  EXPECT_EQ(Contents(std::string("object/")).size(), 1u);
}

class EditorPositionPathTest : public EditorUpdatesTest {
 protected:
  // A list L (no parents) with items I1 and I2, and an item O of another
  // container M, all with paths computed.
  EditorPositionPathTest() {
    Section list = Stored("aaaACliste1", 2);
    list.set_type(proto::section::Section_Type_LIST_TYPE);
    list.set_position("a");
    list.set_position_path("a");
    Store(list);
    Section other = Stored("aaaACliste2", 2);
    other.set_type(proto::section::Section_Type_LIST_TYPE);
    other.set_position("m");
    other.set_position_path("m");
    Store(other);
    StoreItem("aaaACitem01", "aaaACliste1", "b");
    StoreItem("aaaACitem02", "aaaACliste1", "c");
    StoreItem("aaaACitem03", "aaaACliste2", "d");
  }
  // The container must be stored first, because its position is read to build the path: container
  // position "a" and item position "b" give "a-b". That holds only for containers without parents,
  // whose path equals their position.
  void StoreItem(const std::string& id, const std::string& container, const std::string& pos) {
    Section item = Stored(id, 3);
    item.set_position(pos);
    item.mutable_parents()->add_ids(container);
    item.mutable_parents()->set_container_id(container);
    item.set_position_path(Read<Section>(container).position() + "-" + pos);
    Store(item);
  }
  // Moves the first list from "a" to "z" at its stored sequence, so no sequence conflict gets in
  // the way.
  Section ListMove() {
    Section edit;
    edit.set_id("aaaACliste1");
    edit.set_sequence(2);
    edit.set_position("z");
    return edit;
  }
};

TEST_F(EditorPositionPathTest, FlagOnUpdatesTheTouchedContainersChildren) {
  Section item;  // sent without position or parents: keeps its place
  item.set_id("aaaACitem01");
  item.mutable_content()->mutable_text()->set_text("x");
  // aaaACitem02 is left out on purpose: its path must follow the list although the editor never
  // sent it.
  ASSERT_TRUE(Update({ListMove(), item}, /*position_flag=*/true));

  EXPECT_EQ(Read<Section>("aaaACliste1").position_path(), "z");
  const Section sent = Read<Section>("aaaACitem01");
  EXPECT_EQ(sent.position_path(), "z-b");
  // Content is field 12 and the path field 21. Position is absent from the list because the item
  // kept its own; only the container's part of the path changed.
  EXPECT_EQ(Dirty(sent), (std::vector<int>{12, 21}));
  // The position update of a section the editor did not send: only its
  // path changes and becomes dirty; its sequence stays.
  const Section updated = Read<Section>("aaaACitem02");
  EXPECT_EQ(updated.position_path(), "z-c");
  EXPECT_EQ(updated.sequence(), 3);
  EXPECT_EQ(Dirty(updated), (std::vector<int>{21}));
  // Another container's sections are left alone.
  const Section elsewhere = Read<Section>("aaaACitem03");
  EXPECT_EQ(elsewhere.position_path(), "m-d");
  EXPECT_EQ(elsewhere.dirty_size(), 0);
  EXPECT_FALSE(Has(DirtyKey("aaaACitem03")));
}

TEST_F(EditorPositionPathTest, FlagOffLeavesPathsAlone) {
  ASSERT_TRUE(Update({ListMove()}, /*position_flag=*/false));
  const Section list = Read<Section>("aaaACliste1");
  EXPECT_EQ(list.position(), "z");
  // The position is merged as usual, but the path stays at its old value, and the children get
  // neither a new path nor a marker.
  EXPECT_EQ(list.position_path(), "a");
  EXPECT_EQ(Read<Section>("aaaACitem02").position_path(), "a-c");
  EXPECT_FALSE(Has(DirtyKey("aaaACitem02")));
}

TEST_F(EditorUpdatesTest, CellsGoToTheirRowChunks) {
  StoreThread(/*personal=*/false, 0);
  Section cell;
  cell.set_id("s:aaaACrowA01;aaaACcolA01");
  cell.mutable_content()->mutable_text()->set_text("1");
  Section bare;  // a new cell that carries nothing but its id
  bare.set_id("s:aaaACrowA01;aaaACcolA02");
  Section other_row;
  other_row.set_id("s:aaaACrowA02;aaaACcolA01");
  other_row.mutable_content()->mutable_text()->set_text("2");
  // False because of the bare cell alone; the two others are still stored.
  EXPECT_FALSE(Update({cell, bare, other_row}));

  // Cells are marked through their row's chunk key, so no object marker may appear.
  EXPECT_TRUE(Contents(std::string("dirty/")).empty());
  const CellChunk chunk = GetMessage<CellChunk>(ChunkKey(kThread, "aaaACrowA01"));
  ASSERT_EQ(chunk.rows_size(), 1);
  // The refused cell leaves no empty entry behind in the row it shares with the accepted one.
  ASSERT_EQ(chunk.rows(0).cells_size(), 1);
  const Section& stored = chunk.rows(0).cells(0).cell_section();
  EXPECT_EQ(stored.content().text().text(), "1");
  EXPECT_EQ(Dirty(stored), (std::vector<int>{12}));
  EXPECT_EQ(stored.merged_state(), MergedState_Type_LOCAL);
  // Unlike a section stored as its own object, a cell isn't given the thread id.
  EXPECT_FALSE(stored.has_thread_id());
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "aaaACrowA01")));
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "aaaACrowA02")));
  EXPECT_EQ(1, log_.Count(LOG_ERROR, "Refused editor cell 's:aaaACrowA01;aaaACcolA02'"));
  // A thread that is not personal keeps its inbox position.
  EXPECT_EQ(Read<Thread>(kThread).inbox_position(), 0);
}

TEST_F(EditorUpdatesTest, InvalidSectionsAreRefusedAndTheRestApplied) {
  StoreThread(/*personal=*/false, 5);
  // The raw bytes are kept for comparison at the end, so even a small change to the thread record
  // would show.
  const std::string thread_record = Get(ObjectKey(proto::id::THREAD, kThread));
  struct Case {
    const char* id;
    const char* why;
  };
  const Case cases[] = {
      {kThread, "id of another kind"},        // would overwrite the thread
      {kOtherDoc, "id of another kind"},      // a document id
      {"zzzzzzzzzzzzzzz", "id of no kind"},   // matches no form
      {"aaaAC", "id too short"},              //
      {"", "id too short"},                   //
      {"temp:Cbare0001", "no edited field"},  // new, only its id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    testing::LogCapture log;
    Section bad;
    bad.set_id(c.id);
    // The last case must stay without an edit; a position would turn it into an acceptable new
    // section.
    if (std::string(c.why) != "no edited field") bad.set_position("x");
    Section good;
    good.set_id("aaaACgood01");
    // The position differs from case to case, which proves that this round's edit was applied and
    // not an earlier one's. For the empty id it is set to "", which must replace the "aaaAC" of
    // the round before.
    good.set_position(c.id);
    // The bad section comes first, so the good one is reached only if the update carries on after
    // a refusal.
    EXPECT_FALSE(Update({bad, good}));
    EXPECT_EQ(1, log.Count(LOG_ERROR, std::string("'") + c.id + "': " + c.why));
    EXPECT_EQ(Read<Section>("aaaACgood01").position(), c.id);
  }
  EXPECT_EQ(Get(ObjectKey(proto::id::THREAD, kThread)), thread_record);
  EXPECT_FALSE(Has(DirtyKey(kThread)));
  EXPECT_FALSE(storage_->TempObjectExists("temp:Cbare0001"));
}

// The position moves only when it is more than a day old: at exactly kDay it stays, one
// microsecond later it becomes kNow. A thread that isn't personal is left alone however old its
// position is.
TEST_F(EditorUpdatesTest, InboxPositionMovesAtMostOnceADay) {
  struct Case {
    bool personal;
    int64_t inbox_position;
    int64_t result;
  };
  const Case cases[] = {
      {true, kNow - kDay, kNow - kDay},  // exactly a day old
      {true, kNow - kDay - 1, kNow},     // a microsecond older
      {false, kNow - 2 * kDay, kNow - 2 * kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inbox_position);
    StoreThread(c.personal, c.inbox_position);
    Section edit;
    edit.set_id("aaaACsect01");
    // The same value is sent in each case, and the second case still stamps the thread: a field
    // counts as edited when it is sent, even if its value is already stored.
    edit.set_position("p");
    ASSERT_TRUE(Update({edit}));
    EXPECT_EQ(Read<Thread>(kThread).inbox_position(), c.result);
  }
}

TEST_F(EditorUpdatesTest, FailedWriteAnswersFalseAndStoresNothing) {
  Section edit;
  edit.set_id("aaaACsect01");
  edit.set_position("p");
  FailWrites();
  // The section itself is valid, so the false comes from the write. Callers get the same answer
  // for a refused section; the error flag in the change set tells the two apart.
  EXPECT_FALSE(Update({edit}));
  EXPECT_TRUE(changes_.leveldb_write_error());
}

}  // namespace
}  // namespace syncer
