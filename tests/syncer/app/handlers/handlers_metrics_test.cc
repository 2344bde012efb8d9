// RECORD_METRICS, RECORD_OBJECT_VISIT and RECORD_EDITOR_LOAD through
// Handlers::Call.

#include <string>
#include <vector>

#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/handlers/handlers_call_fixture.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/race_before_save.h"

namespace syncer {
namespace testing {
namespace {

using HandlersMetricsTest = HandlersCallFixture;

TEST_F(HandlersMetricsTest, RecordMetricsBuffersTheLegalOnesInOrder) {
  proto::handlers::RecordMetrics_Request request;
  // The illegal name sits between two legal ones, so the test shows that it is dropped alone and
  // that the metrics after it are still taken.
  for (const char* name : {"editor_open", "bad-name", "editor_close"}) {
    proto::metrics::Metric* metric = request.add_metrics();
    metric->set_name(name);
    auto* argument = metric->add_arguments();
    argument->set_name("ms");
    argument->set_value("12");
  }
  request.add_clientperf_metrics()->set_extras("first");
  request.add_clientperf_metrics()->set_extras("second");
  request.set_text_3("not read");
  LogCapture log;
  proto::handlers::RecordMetrics_Response response;
  ASSERT_TRUE(CallHandler(proto::handlers::RECORD_METRICS, request, &response));
  // The exact list means one error for the hyphenated name and none for the names with
  // underscores. The call as a whole still succeeds.
  EXPECT_EQ(log.Messages(LOG_ERROR),
            std::vector<std::string>{"Illegal character in metric name: bad-name"});

  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(app_->metrics()->TakeRequest(&batch));
  std::vector<std::string> names;
  for (const auto& metric : batch.metrics()) names.push_back(metric.name());
  EXPECT_EQ(names, (std::vector<std::string>{"editor_open", "editor_close"}));
  // Index 1 is editor_close, the third metric sent, because the refused one leaves no gap. Its
  // argument must have moved along with it.
  EXPECT_EQ(batch.metrics(1).arguments(0).value(), "12");
  ASSERT_EQ(batch.clientperf_metrics_size(), 2);
  EXPECT_EQ(batch.clientperf_metrics(0).extras(), "first");
  EXPECT_EQ(batch.clientperf_metrics(1).extras(), "second");
  EXPECT_TRUE(changes_.empty());
}

// Tests visits to threads and folders, which are kept as recent items in the generated sidebar of
// the folder that the user record names. SetUp stores that user and folder with three items, Visit
// sends one request, and RecentItems reads the list back from storage. The handler finds the
// folder through the user, so both records must be stored before a visit can succeed.
class HandlersObjectVisitTest : public HandlersCallFixture {
 protected:
  void SetUp() override {
    sidebar_ = Id(proto::id::FOLDER);
    Payload payload;
    User* user = payload.add_users();
    user->set_id(kUser);
    user->set_sequence(1);
    user->set_sidebar_folder_id(sidebar_);
    Folder* folder = payload.add_folders();
    folder->set_id(sidebar_);
    // Starts at sequence 1 so that a test can later store a newer server copy with sequence 2.
    folder->set_sequence(1);
    // The starting order is thread1_, folder2_, thread3_, all with priority 1. The object to be
    // visited first is at the back, so a move to the front is visible.
    for (const std::string& id : {thread1_, folder2_, thread3_}) {
      auto* item = folder->mutable_generated_sidebar()->add_recent_items();
      item->set_object_id(id);
      item->set_priority(1);
      item->set_object_type(ID::Type(id) == proto::id::FOLDER ? proto::affinity::FOLDER
                                                             : proto::affinity::THREAD);
    }
    Store(payload);
  }

  bool Visit(const std::string& id, int64_t priority) {
    proto::handlers::RecordObjectVisit_Request request;
    request.set_object_id(id);
    request.set_priority(priority);
    proto::handlers::RecordObjectVisit_Response response;
    return CallHandler(proto::handlers::RECORD_OBJECT_VISIT, request, &response);
  }

  // The stored recent items as "id:priority:type".
  std::vector<std::string> RecentItems() {
    Folder folder;
    EXPECT_TRUE(database_.storage()->Read(sidebar_, &folder, false));
    // Checked at every read: a recorded visit changes the folder without marking any of its fields
    // dirty.
    EXPECT_EQ(folder.dirty_size(), 0);
    std::vector<std::string> items;
    for (const auto& item : folder.generated_sidebar().recent_items()) {
      // A thread visited with priority 9 reads as its id followed by ":9:2", and a folder with
      // priority 5 as its id followed by ":5:1".
      items.push_back(item.object_id() + ":" + std::to_string(item.priority()) + ":" +
                      std::to_string(item.object_type()));
    }
    return items;
  }

  std::string sidebar_;
  const std::string thread1_ = Id(proto::id::THREAD);
  const std::string folder2_ = Id(proto::id::FOLDER);
  const std::string thread3_ = Id(proto::id::THREAD);
};

// One visit after the other, each seeing the list the previous one left.
TEST_F(HandlersObjectVisitTest, AVisitMovesItsObjectToTheFront) {
  const std::string folder4 = Id(proto::id::FOLDER);
  const std::string temp_thread = ID::NewTempId(proto::id::THREAD);
  struct Case {
    std::string id;
    int64_t priority;
    bool recorded;
    std::vector<std::string> items;
  };
  // The two items that are not visited in the table, as SetUp stored them. They must keep their
  // values and their order behind the visited ones.
  const std::string t1 = thread1_ + ":1:2", f2 = folder2_ + ":1:1";
  // From thread1_, folder2_, thread3_, the first visit brings thread3_ to the front with priority
  // 9. After folder4 is put in front, visiting thread3_ again moves its entry without duplicating
  // it and replaces 9 with 7, so the latest priority wins over the higher one. A temporary thread
  // id is accepted too.
  const Case cases[] = {
      {thread3_, 9, true, {thread3_ + ":9:2", t1, f2}},
      {folder4, 5, true, {folder4 + ":5:1", thread3_ + ":9:2", t1, f2}},
      {thread3_, 7, true, {thread3_ + ":7:2", folder4 + ":5:1", t1, f2}},
      // Neither a thread nor a folder: nothing is saved.
      {Id(proto::id::DOCUMENT), 3, false, {thread3_ + ":7:2", folder4 + ":5:1", t1, f2}},
      {"ab", 3, false, {thread3_ + ":7:2", folder4 + ":5:1", t1, f2}},
      {"", 3, false, {thread3_ + ":7:2", folder4 + ":5:1", t1, f2}},
      {temp_thread, 2, true, {temp_thread + ":2:2", thread3_ + ":7:2", folder4 + ":5:1", t1, f2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Starts from an empty change set; otherwise the sidebar id from an earlier visit would still
    // be there when a refused one is checked.
    changes_ = Changes(Changes::SOURCE_LOCAL);
    EXPECT_EQ(Visit(c.id, c.priority), c.recorded);
    EXPECT_EQ(RecentItems(), c.items);
    // A recorded visit reports the sidebar folder as changed, not the visited object.
    EXPECT_EQ(ChangedIds(changes_),
              c.recorded ? std::vector<std::string>{sidebar_} : std::vector<std::string>{});
  }
  // A failed write fails the visit.
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_FALSE(Visit(thread1_, 4));
  env_.Reset();
}

TEST_F(HandlersObjectVisitTest, NoUserOrSidebarFolderRecordsNothing) {
  struct Case {
    std::string name;
    std::string sidebar_folder_id;
  };
  // The first id is well formed but no folder is stored under it. In the second case the user
  // record names no folder, replacing the one that SetUp stored with a valid sidebar.
  const Case cases[] = {
      {"the sidebar folder is missing", Id(proto::id::FOLDER)},
      {"no sidebar folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload payload;
    User* user = payload.add_users();
    user->set_id(kUser);
    // The sequence rises with each pass, so the second user record is newer than the first and
    // takes its place.
    user->set_sequence(++sequence_ + 1);
    if (!c.sidebar_folder_id.empty()) user->set_sidebar_folder_id(c.sidebar_folder_id);
    Store(payload);
    EXPECT_FALSE(Visit(thread1_, 4));
  }
  EXPECT_TRUE(changes_.empty());
}

// A newer server copy of the sidebar folder that arrives while a visit is
// recorded is not overwritten by the copy the visit read.
TEST_F(HandlersObjectVisitTest, ANewerServerCopyDuringAVisitIsKept) {
  // The callback stores the server's copy after the visit has read the folder and before it saves,
  // which is the moment when a plain write would lose the newer data.
  RaceBeforeSave race(database_.storage(), [&] {
    Payload payload;
    Folder* folder = payload.add_folders();
    folder->set_id(sidebar_);
    folder->set_sequence(2);
    folder->set_title("Renamed on the server");
    folder->mutable_generated_sidebar()->add_recent_items()->set_object_id(thread1_);
    Store(payload);
  });
  EXPECT_TRUE(Visit(thread3_, 9));
  // Waits for the racing store and confirms that it succeeded before the folder is read.
  ASSERT_TRUE(race.Join());
  Folder folder;
  ASSERT_TRUE(database_.storage()->Read(sidebar_, &folder, false));
  EXPECT_EQ(folder.sequence(), 2);
  // The title exists in the server copy alone, so finding it shows that the visit did not put the
  // older folder back. The visit itself still reports success.
  EXPECT_EQ(folder.title(), "Renamed on the server");
}

// A sidebar folder id that names another kind is not read as a folder, nor
// written over.
TEST_F(HandlersObjectVisitTest, ASidebarIdOfAnotherKindRecordsNothing) {
  const std::string thread = Id(proto::id::THREAD);
  Payload payload;
  Thread* stored = payload.add_threads();
  stored->set_id(thread);
  stored->set_sequence(1);
  stored->set_title("Not a folder");
  User* user = payload.add_users();
  user->set_id(kUser);
  // Above the sequence 1 from SetUp, so this user record, with a thread id as its sidebar folder,
  // replaces the valid one.
  user->set_sequence(2);
  user->set_sidebar_folder_id(thread);
  Store(payload);
  Thread before;
  ASSERT_TRUE(database_.storage()->Read(thread, &before, false));
  EXPECT_FALSE(Visit(thread1_, 4));
  EXPECT_TRUE(changes_.empty());
  Thread after;
  ASSERT_TRUE(database_.storage()->Read(thread, &after, false));
  // Comparing the serialized bytes covers every field of the thread, so even a partial write to it
  // would show.
  EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
}

TEST_F(HandlersMetricsTest, EditorLoadsCountFirstAndLaterOpens) {
  const std::string unsafe = Id(proto::id::THREAD);
  const std::string safe = Id(proto::id::THREAD);
  ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(safe));
  struct Case {
    std::string id;
    std::string metric;  // empty: refused
  };
  // Order matters for the first four: each thread comes twice in a row, and the second load counts
  // as a later open because the first left a marker. A temporary thread id is refused here,
  // although a visit accepts one.
  const Case cases[] = {
      {unsafe, "first_open_unavailable"},
      {unsafe, "non_first_open_unavailable"},
      {safe, "first_open_available"},
      {safe, "non_first_open_available"},
      {Id(proto::id::FOLDER), ""},
      {ID::NewTempId(proto::id::THREAD), ""},
      {"", ""},
      {"ab", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture log;
    proto::handlers::RecordEditorLoad_Request request;
    request.set_thread_id(c.id);
    proto::handlers::RecordEditorLoad_Response response;
    const int before = MetricCount(c.metric);
    const size_t recorded = TakeMetrics().size();
    EXPECT_EQ(CallHandler(proto::handlers::RECORD_EDITOR_LOAD, request, &response),
              !c.metric.empty());
    if (c.metric.empty()) {
      // A refused load logs the id as given, so for the empty id the message ends after the colon
      // and space.
      EXPECT_EQ(log.Messages(LOG_ERROR), std::vector<std::string>{"Bad thread: " + c.id});
      EXPECT_EQ(TakeMetrics().size(), recorded);
    } else {
      EXPECT_EQ(MetricCount(c.metric), before + 1);
      // Holds after the first and the later open alike, since a later open must not remove the
      // marker.
      EXPECT_TRUE(database_.checksum()->WasRootOpened(c.id));
    }
  }
  EXPECT_TRUE(changes_.empty());

  // A marker that cannot be written is not fatal: the next open is a first
  // one again.
  const std::string other = Id(proto::id::THREAD);
  proto::handlers::RecordEditorLoad_Request request;
  request.set_thread_id(other);
  proto::handlers::RecordEditorLoad_Response response;
  // With log writes failing the marker cannot be stored, yet the load still succeeds and its
  // metric is counted.
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_TRUE(CallHandler(proto::handlers::RECORD_EDITOR_LOAD, request, &response));
  env_.Reset();
  EXPECT_FALSE(database_.checksum()->WasRootOpened(other));
  EXPECT_TRUE(CallHandler(proto::handlers::RECORD_EDITOR_LOAD, request, &response));
  // One from the unsafe thread in the table and two from this thread, whose second load is again a
  // first open because the marker was lost: 1 + 2 = 3.
  EXPECT_EQ(MetricCount("first_open_unavailable"), 3);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
