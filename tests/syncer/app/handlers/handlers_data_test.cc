// LOAD_DATA, LOAD_OBJECT and DOWNLOAD_OBJECT through Handlers::Call, on a
// generated account and the loopback fake service.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "syncer/app/runtime/object_loader.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/handlers/handlers_call_fixture.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace testing {
namespace {

// Checks what the load, download and debug handlers answer, what they put in the caller's change
// set and what they ask of the service. LOAD_DATA is answered from a stored account and leaves the
// change set empty; LOAD_OBJECT and DOWNLOAD_OBJECT fetch a scripted reply, whose objects then
// appear in the database and the change set. DEBUG_ROOT sends stored state out and stores nothing
// from the answer. A test stores data or scripts the reply first, makes the call, then compares
// the response with the fixture's records. Database, metrics and recorded requests outlive a
// single call, so looped cases clear what they count, and some depend on their order.
class HandlersDataTest : public HandlersCallFixture {
 protected:
  // A generated account of `threads` threads, each inbox row picturing two
  // people.
  void StoreAccount(int threads) {
    AccountSize size = AccountSize::Small();
    size.threads = threads;
    size.users = 12;
    ids_.Fill(size, &account_);
    // The modulus runs over users 1 and up, leaving user 0 unpictured. With 12 users, row 0
    // pictures users 1 and 4 and row 10 pictures 11 and 3, and row 11 starts again at 1. The
    // offset of 3 is no multiple of 11, so a row's two people differ, while neighbouring rows
    // share people and give the answer duplicates to drop.
    for (int i = 0; i < account_.threads_size(); ++i) {
      auto* pictured =
          account_.mutable_threads(i)->mutable_inbox_record()->mutable_snippet_picture_user_ids();
      *pictured->Add() = account_.users(1 + i % (account_.users_size() - 1)).id();
      *pictured->Add() = account_.users(1 + (i + 3) % (account_.users_size() - 1)).id();
    }
    Store(account_);
  }

  // LOAD_DATA of `request`; it always answers, with a response, and
  // writes nothing into the call's change set.
  LoadData_Response LoadData(const LoadData_Request& request) {
    // The handler takes its own wrapper message, with the client's request nested inside it, and
    // the response is unwrapped the same way.
    proto::handlers::LoadData_Request wrapped;
    *wrapped.mutable_load_data_request() = request;
    proto::handlers::LoadData_Response response;
    EXPECT_TRUE(CallHandler(proto::handlers::LOAD_DATA, wrapped, &response));
    EXPECT_TRUE(response.has_load_data_response());
    // Relies on nothing else in the test having written to the fixture's change set before this
    // call.
    EXPECT_TRUE(changes_.empty());
    return response.load_data_response();
  }

  // The type is a plain int so that a case can pass a bare number such as 18 through the cast. An
  // empty arg0 leaves the field unset instead of sending an empty string.
  static LoadData_Request Bulk(int type, const std::string& arg0 = std::string()) {
    LoadData_Request request;
    auto* bulk = request.add_bulk_loads();
    bulk->set_type(static_cast<LoadData_Request_BulkLoad_Type>(type));
    if (!arg0.empty()) bulk->set_arg0(arg0);
    return request;
  }

  // The inbox's first `count` rows and their pictured people, each once.
  void ExpectInbox(const LoadData_Response& response, size_t count) {
    std::vector<std::string> rows;
    // The expected rows come from the stored index itself, so the check covers the order of the
    // rows as well as which ones are sent.
    database_.ReadIndex("Thread/all", &rows);
    // Guards the resize below, which would otherwise pad a short index with empty ids and blur the
    // failure.
    ASSERT_GE(rows.size(), count);
    rows.resize(count);
    EXPECT_EQ(IdsOf(response.objects().threads()), rows);
    std::vector<std::string> users;
    for (const Thread& thread : response.objects().threads()) {
      for (const std::string& id : thread.inbox_record().snippet_picture_user_ids()) {
        // A linear search keeps the people in order of first mention, which a set would lose. Rows
        // picturing (a, b) and (b, c) expect a, b, c.
        if (std::find(users.begin(), users.end(), id) == users.end()) users.push_back(id);
      }
    }
    EXPECT_EQ(IdsOf(response.objects().users()), users);
  }

  Payload account_;
};

TEST_F(HandlersDataTest, InboxLoadsItsFirstThirtyThreads) {
  StoreAccount(45);
  // 45 stored threads exceed the page of 30, so the last 15 index rows must be left out.
  ExpectInbox(LoadData(Bulk(LoadData_Request_BulkLoad_Type_INBOX)), 30);
}

TEST_F(HandlersDataTest, SmallInboxLoadsEveryThread) {
  StoreAccount(10);
  // With fewer threads than the page holds, the answer ends at the tenth row and is not padded.
  ExpectInbox(LoadData(Bulk(LoadData_Request_BulkLoad_Type_INBOX)), 10);
}

TEST_F(HandlersDataTest, LoadsFollowTheRequest) {
  StoreAccount(6);
  // 1,001 small stored objects for the mobile limit.
  Payload signals;
  // One more than the 1,000 ids a mobile request is served, so exactly one is left over.
  for (int i = 0; i < 1001; ++i) Add(signals.mutable_signals(), proto::id::SIGNAL);
  Store(signals);
  // Picks the first thread that has no document attached. If the generated account held none, the
  // empty result would stop the test at the assertion below.
  const std::string chat = [this] {
    for (const Thread& thread : account_.threads()) {
      if (thread.document_id().empty()) return thread.id();
    }
    return std::string();
  }();
  ASSERT_FALSE(chat.empty());
  // Needed before the loads run: the thread case expects the loaded thread to be flagged safe to
  // open and counted as available offline.
  ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(chat));

  struct Case {
    std::string name;
    LoadData_Request request;
    std::function<void(const LoadData_Response&)> expect;
  };
  // Stricter than looking for missing objects: a submessage that is present but empty still takes
  // bytes on the wire, so it would fail here too.
  auto nothing = [](const LoadData_Response& response) {
    EXPECT_EQ(response.ByteSizeLong(), 0u) << response.DebugString();
  };
  // The same thread load appears twice in one request, to show that the thread is sent once
  // although both loads are counted.
  LoadData_Request twice = Bulk(LoadData_Request_BulkLoad_Type_THREAD, chat);
  *twice.add_bulk_loads() = twice.bulk_loads(0);
  LoadData_Request many;
  for (const Signal& signal : signals.signals()) many.add_object_ids(signal.id());
  // Same ids as the desktop request; the mobile flag is the sole difference, so any change in the
  // answer comes from it.
  LoadData_Request mobile = many;
  mobile.set_mobile(true);
  // A freshly made id that no stored parcel uses, so the parcel lookup has to miss.
  const std::string missing_key = Id(proto::id::DOCUMENT);
  LoadData_Request parcel;
  parcel.add_parcels()->set_key(missing_key);
  parcel.mutable_parcels(0)->set_type(Parcel_Type_THUMBNAIL);
  LoadData_Request fragments;
  fragments.add_fragment_collection_ids("fc1");
  fragments.add_fragment_collection_ids("fc2");
  // Puts each malformed or partial id into every kind of id field at once: empty, temporary, too
  // short, cut off, not UTF-8, and compound cell ids. The case expects no particular content, just
  // a call that succeeds with a response and no changes.
  LoadData_Request hostile;
  for (const char* id : {"", "temp:Aabc", "ab", "aaaAA", "navigation:x", "\xff\xfe\x01",
                         "temp:Cx:row:col", "aaaAD0000001:row0000001:col0000001"}) {
    hostile.add_object_ids(id);
    hostile.add_index_ids(id);
    hostile.add_fragment_collection_ids(id);
    auto* bulk = hostile.add_bulk_loads();
    bulk->set_type(LoadData_Request_BulkLoad_Type_THREAD);
    bulk->set_arg0(id);
    auto* cells = hostile.add_cell_section_loads();
    cells->set_document_id(id);
    cells->set_thread_id(id);
    cells->set_spreadsheet_id(id);
    cells->add_row_ids(id);
  }

  const Case cases[] = {
      {"shared documents", Bulk(LoadData_Request_BulkLoad_Type_SHARED_DOCUMENTS), nothing},
      {"tasks", Bulk(LoadData_Request_BulkLoad_Type_TASKS), nothing},
      {"type 18", Bulk(18), nothing},
      {"a thread twice",
       twice,
       [&](const LoadData_Response& response) {
         // An assertion, since the next line reads element 0 and must not run on an empty list.
         ASSERT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{chat});
         EXPECT_TRUE(response.objects().threads(0).is_safe_to_open());
         // The safe-to-open answers land in the application's recorder.
         EXPECT_EQ(MetricCount("available_offline"), 2);
         EXPECT_EQ(MetricArg("available_offline", "object_id"), chat);
       }},
      {"desktop loads every id",
       many,
       [](const LoadData_Response& response) {
         EXPECT_EQ(response.objects().signals_size(), 1001);
         EXPECT_FALSE(response.has_followup_request());
       }},
      {"mobile hands the 1,001st id back",
       mobile,
       [&](const LoadData_Response& response) {
         EXPECT_EQ(response.objects().signals_size(), 1000);
         // Index 1000 is the 1,001st signal. The first 1,000 are answered in request order and the
         // remainder comes back as a request the client can send next.
         EXPECT_EQ(std::vector<std::string>(response.followup_request().object_ids().begin(),
                                            response.followup_request().object_ids().end()),
                   std::vector<std::string>{signals.signals(1000).id()});
       }},
      {"a missing parcel is queued",
       parcel,
       [&](const LoadData_Response& response) {
         // Other parcels may be sent along, so this rules out the missing key alone and also
         // passes on an empty list.
         for (const Parcel& sent : response.parcels()) EXPECT_NE(sent.key(), missing_key);
         proto::api::GetParcelsRequest wanted;
         // The miss is seen through the database, which now has a parcel to ask the service for.
         // Exactly one is expected, so the earlier cases must not have queued any.
         ASSERT_TRUE(database_.FillGetParcelsRequest(&wanted));
         ASSERT_EQ(wanted.parcels_size(), 1);
         EXPECT_EQ(wanted.parcels(0).type(), Parcel_Type_THUMBNAIL);
         EXPECT_EQ(wanted.parcels(0).key(), missing_key);
         EXPECT_EQ(wanted.parcels(0).version(), "0");
       }},
      {"fragment collections", fragments, nothing},
      {"hostile ids", hostile, [](const LoadData_Response&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so that warnings from one case do not count towards the next.
    LogCapture log;
    c.expect(LoadData(c.request));
    // One warning is due per fragment collection id: 2 for the fragment case, 8 for the malformed
    // ids and 0 for the others.
    EXPECT_EQ(log.Count(LOG_WARN, "Native autocomplete does not use fragment collections."),
              c.request.fragment_collection_ids_size());
  }
}

// Calls run on many pool threads at once; each answers what it would alone.
TEST_F(HandlersDataTest, ConcurrentLoadsAnswerAlike) {
  StoreAccount(40);
  LoadData_Request request = Bulk(LoadData_Request_BulkLoad_Type_INBOX);
  auto* thread = request.add_bulk_loads();
  thread->set_type(LoadData_Request_BulkLoad_Type_THREAD);
  thread->set_arg0(account_.threads(0).id());
  for (int i = 0; i < 20; ++i) request.add_object_ids(account_.messages(i).id());
  proto::handlers::LoadData_Request wrapped;
  *wrapped.mutable_load_data_request() = request;
  const std::string bytes = wrapped.SerializeAsString();
  // Answered once on the test's own thread before any caller starts, as the reference the parallel
  // answers are compared with byte for byte.
  const std::string expected = LoadData(request).SerializeAsString();

  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // Each call gets a change set of its own, because the fixture's changes_ would be shared
        // between the threads.
        Changes changes(Changes::SOURCE_LOCAL);
        proto::handlers::LoadData_Response response;
        EXPECT_TRUE(CallBytes(proto::handlers::LOAD_DATA, bytes, &response, &changes));
        EXPECT_EQ(response.load_data_response().SerializeAsString(), expected);
        EXPECT_TRUE(changes.empty());
      }
    });
  }
  // Joined before the count is read, and before the locals captured by reference go out of scope.
  for (std::thread& caller : callers) caller.join();
  // Each call holds one thread load: 1 reference call plus 4 threads times 5 calls makes 21. This
  // thread was not marked safe to open, hence the other metric.
  EXPECT_EQ(MetricCount("not_available_offline"), 21);
}

// ---- LOAD_OBJECT.

constexpr char kThread[] = "aaaAAthr001";
constexpr char kOther[] = "aaaAAthr002";

// The id the answer names and the threads it carries are set separately, so a test can make them
// disagree or send no thread at all. The id type is THREAD until a caller overrides it.
proto::api::ObjectResponse ThreadAnswer(const std::string& answered_id,
                                        const std::vector<std::string>& threads) {
  proto::api::ObjectResponse answer;
  answer.set_id_type(proto::id::THREAD);
  answer.set_id(answered_id);
  for (const std::string& id : threads) {
    Thread* thread = answer.mutable_syncer_response()->mutable_payloads()->add_threads();
    thread->set_id(id);
    thread->set_sequence(1);
  }
  return answer;
}

class HandlersLoadObjectTest : public HandlersCallFixture {
 protected:
  // Without a change set of its own, a caller finds the changes in the fixture's changes_. Threads
  // calling in parallel must each pass one.
  bool LoadObject(proto::handlers::LoadObject_Response* response, Changes* changes = nullptr) {
    proto::handlers::LoadObject_Request request;
    request.set_id(kThread);
    request.set_user_action_id("action-1");
    request.set_stage(proto::handlers::LoadObject::COMPLETE);
    return CallHandler(proto::handlers::LOAD_OBJECT, request, response, changes);
  }
};

TEST_F(HandlersLoadObjectTest, AnsweredByTheObjectLoader) {
  proto::api::ObjectResponse answer = ThreadAnswer(kThread, {kThread});
  // Set on top of the thread to show that the flag reaches the response even when objects come
  // with it.
  answer.set_request_access(true);
  service_.AnswerWith("load-object", answer);
  proto::handlers::LoadObject_Response response;
  ASSERT_TRUE(LoadObject(&response));
  EXPECT_EQ(response.id(), kThread);
  EXPECT_TRUE(response.request_access());
  EXPECT_EQ(ChangedIds(changes_), std::vector<std::string>{kThread});
  const auto sent = Sent<proto::api::ObjectRequest>("load-object");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id(), kThread);
  EXPECT_EQ(sent[0].user_action_id(), "action-1");
}

TEST_F(HandlersLoadObjectTest, AStoppedLoaderRefusesAtOnce) {
  proto::handlers::LoadObject_Response response;
  // Stopped while the load's call hangs: the waiting call fails.
  EXPECT_FALSE(CallStoppedWhileHanging("load-object", [&] { return LoadObject(&response); }));
  // Stopped before: nothing is asked.
  service_.ClearRequests();
  // The loader is still stopped from the call above. The recorded requests were cleared in
  // between, so the zero below speaks for this call alone.
  EXPECT_FALSE(LoadObject(&response));
  EXPECT_EQ(RequestsTo("load-object"), 0u);
  EXPECT_TRUE(changes_.empty());
}

// Callers waiting for the same object all get it, whether they joined the
// load in flight or came after it.
TEST_F(HandlersLoadObjectTest, WaitersForOneObjectAllGetIt) {
  const std::string path = FakeService::EndpointPath("load-object");
  service_.SetReply(path, Reply::Message(ThreadAnswer(kThread, {kThread})));
  // The queued reply is used up first, so the first call hangs; any later one gets the standing
  // reply set above.
  service_.QueueReply(path, HangThen(ThreadAnswer(kThread, {kThread})));
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      Changes changes(Changes::SOURCE_LOCAL);
      proto::handlers::LoadObject_Response response;
      // A caller counts when the call succeeded, named the object and put it in that caller's own
      // change set, so a waiter that merely returned is not counted.
      if (LoadObject(&response, &changes) && response.id() == kThread &&
          ChangedIds(changes) == std::vector<std::string>{kThread}) {
        ++answered;
      }
    });
  }
  // Waits until a load is truly in flight before releasing it. Callers that have not started by
  // then arrive after the load, and the result must be the same for them.
  ASSERT_TRUE(service_.WaitForHanging(1));
  service_.ReleaseHangs();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answered, 4);
  EXPECT_TRUE(Stored(kThread));
}

// Built without the fixture, so that the handlers hold a database and a null in place of the
// application. Each handler that needs it must return false and leave the change set empty.
TEST(HandlersLoadObjectWithoutApplicationTest, FailsWithoutALoader) {
  TempDir dir;
  Database database;
  ASSERT_TRUE(database.Open("UsrAEAAbcde", dir.path(), "https://api.example.com/", false, true,
                            true, nullptr, nullptr));
  Handlers handlers(&database, nullptr);
  proto::handlers::LoadObject_Request request;
  request.set_id(kThread);
  Changes changes(Changes::SOURCE_LOCAL);
  std::string response;
  EXPECT_FALSE(handlers.Call(proto::handlers::LOAD_OBJECT, request.SerializeAsString(), &response,
                             &changes, false));
  EXPECT_FALSE(handlers.Call(proto::handlers::DOWNLOAD_OBJECT, request.SerializeAsString(),
                             &response, &changes, false));
  EXPECT_FALSE(handlers.Call(proto::handlers::DEBUG_ROOT, "", &response, &changes, false));
  EXPECT_TRUE(changes.empty());
}

// ---- DOWNLOAD_OBJECT.

class HandlersDownloadObjectTest : public HandlersCallFixture {
 protected:
  // An empty id stays unset, letting the test tell a request by secret path alone from one that
  // names an object.
  static proto::handlers::DownloadObject_Request Request(const std::string& id) {
    proto::handlers::DownloadObject_Request request;
    if (!id.empty()) request.set_id(id);
    request.set_secret_path("s3cr3t");
    request.set_user_action_id("action-7");
    return request;
  }
};

// Runs one table of answers through the same call. The response mirrors the answer's id, error and
// access flag, while the objects handed back depend on the answered and requested ids and on what
// is stored.
TEST_F(HandlersDownloadObjectTest, TheAnswerIsAppliedAndItsObjectsHandedBack) {
  // kOther is stored before: a secret path may lead the server to another
  // object than the one asked for.
  Payload stored;
  Thread* other = stored.add_threads();
  other->set_id(kOther);
  other->set_sequence(1);
  Store(stored);

  // Carries a thread beside the error, so the case shows that the answer is still applied while no
  // object is handed back.
  proto::api::ObjectResponse error = ThreadAnswer(kThread, {kThread});
  error.mutable_error()->set_message("no access");
  proto::api::ObjectResponse access = ThreadAnswer(kThread, {});
  access.set_request_access(true);
  proto::api::ObjectResponse kindless = ThreadAnswer(kThread, {kThread});
  kindless.set_id_type(proto::id::ASSOCIATE);  // no message class
  proto::api::ObjectResponse unknown = ThreadAnswer(kThread, {kThread});
  // Cleared so that the two bytes appended below are the one value given: 0x08 is the key of field
  // 1 as a varint, and 0x5d is 93.
  unknown.clear_id_type();
  // Kind 93 names nothing this client knows: it is parsed away.
  std::string unknown_bytes = unknown.SerializeAsString() + std::string("\x08\x5d", 2);
  // Kept out of the table and used after the loop, where just success and the answered id are
  // checked.
  proto::api::ObjectResponse document = ThreadAnswer(kThread, {kThread});
  document.set_id_type(proto::id::DOCUMENT);  // not the id's kind

  struct Case {
    std::string name;
    std::string requested;
    std::string answer;  // the body of get-object's 200 answer
    std::string id, error_message;
    bool request_access;
    std::vector<std::string> handed_back;
  };
  // The answered and the requested object are both handed back when they differ, as for kOther.
  // Ids whose kind cannot be resolved add nothing, yet the call succeeds. By the last case,
  // earlier answers carrying kThread have been applied, so the requested object can be found.
  const Case cases[] = {
      {"answered", kThread, ThreadAnswer(kThread, {kThread}).SerializeAsString(), kThread, "",
       false, {kThread}},
      {"an error", kThread, error.SerializeAsString(), "", "no access", false, {}},
      {"request access", kThread, access.SerializeAsString(), kThread, "", true, {}},
      {"another id", kOther, ThreadAnswer(kThread, {kThread}).SerializeAsString(), kThread, "",
       false, {kThread, kOther}},
      {"through a secret path alone", "", ThreadAnswer(kThread, {kThread}).SerializeAsString(),
       kThread, "", false, {kThread}},
      {"a kind without a message", kThread, kindless.SerializeAsString(), kThread, "", false, {}},
      {"an unknown kind", kThread, unknown_bytes, kThread, "", false, {}},
      {"a requested id of no kind", "ab", kindless.SerializeAsString(), kThread, "", false, {}},
      {"a cell section asked for", "aaaAD0000001:row0000001:col0000001",
       kindless.SerializeAsString(), kThread, "", false, {}},
      // An empty answer names no object: the requested one is handed back.
      {"nothing", kThread, "", "", "", false, {kThread}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.body = c.answer;
    service_.SetReply(FakeService::EndpointPath("get-object"), reply);
    service_.ClearRequests();
    // The change set is the fixture's and would otherwise still hold the ids handed back by the
    // previous case.
    changes_ = Changes(Changes::SOURCE_LOCAL);
    // The delegate's counter runs on across cases, so each one is measured from its own starting
    // value.
    const int applied = delegate_.applied();
    proto::handlers::DownloadObject_Response response;
    ASSERT_TRUE(CallHandler(proto::handlers::DOWNLOAD_OBJECT, Request(c.requested), &response));
    EXPECT_EQ(response.id(), c.id);
    EXPECT_EQ(response.error_message(), c.error_message);
    EXPECT_EQ(response.request_access(), c.request_access);
    // The flag must be absent, not just false, when the answer did not ask for access.
    EXPECT_EQ(response.has_request_access(), c.request_access);
    EXPECT_EQ(ChangedIds(changes_), c.handed_back);
    // Applied as a network update of its own, also beside an error.
    EXPECT_EQ(delegate_.applied(), applied + 1);
    const auto sent = Sent<proto::api::ObjectRequest>("get-object");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id(), c.requested);
    EXPECT_EQ(sent[0].has_id(), !c.requested.empty());
    EXPECT_EQ(sent[0].secret_path(), "s3cr3t");
    EXPECT_EQ(sent[0].user_action_id(), "action-7");
    EXPECT_TRUE(sent[0].has_user_initiated());
  }
  EXPECT_TRUE(Stored(kThread));
  // The test did not mark this root itself; applying the downloaded answers did.
  EXPECT_TRUE(database_.checksum()->IsRootIdSafeToOpen(kThread));

  // An answer that names another kind than its id's still answers.
  service_.AnswerWith("get-object", document);
  proto::handlers::DownloadObject_Response response;
  EXPECT_TRUE(CallHandler(proto::handlers::DOWNLOAD_OBJECT, Request(kThread), &response));
  EXPECT_EQ(response.id(), kThread);
}

TEST_F(HandlersDownloadObjectTest, AFailedCallFailsAndAFailedApplyIsIgnored) {
  service_.SetReply(FakeService::EndpointPath("get-object"), Failure());
  proto::handlers::DownloadObject_Response response;
  EXPECT_FALSE(CallHandler(proto::handlers::DOWNLOAD_OBJECT, Request(kThread), &response));
  // A failed call leaves nothing to apply, in contrast to an answer that carries an error.
  EXPECT_EQ(delegate_.applied(), 0);

  service_.AnswerWith("get-object", ThreadAnswer(kThread, {kThread}));
  // Makes writes to files matching .log fail, so the answer arrives but cannot be stored. The call
  // still succeeds and names the id; with nothing in the database, no object is handed back.
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_TRUE(CallHandler(proto::handlers::DOWNLOAD_OBJECT, Request(kThread), &response));
  // Lifted before the checks below, so that they look at the database under normal conditions.
  env_.Reset();
  EXPECT_EQ(response.id(), kThread);
  EXPECT_FALSE(Stored(kThread));
  EXPECT_TRUE(changes_.empty());
}

// The front end may ask to stop updating while it takes the answer's
// change set; from the handler's pool thread that is refused instead of
// waiting for itself.
TEST_F(HandlersDownloadObjectTest, StoppingFromInsideTheApplyIsRefused) {
  app_->StartUpdating(false);
  service_.AnswerWith("get-object", ThreadAnswer(kThread, {kThread}));
  // Calls back into the application while the answer is being applied, which happens inside the
  // handler's own call.
  delegate_.set_on_apply([this] { app_->StopUpdating(false, false); });
  LogCapture log;
  proto::handlers::DownloadObject_Response response;
  EXPECT_TRUE(CallHandler(proto::handlers::DOWNLOAD_OBJECT, Request(kThread), &response));
  // Removed before the test ends, as the callback captures this and would call StopUpdating again
  // on a later apply.
  delegate_.set_on_apply(nullptr);
  EXPECT_EQ(log.Count(LOG_ERROR, "StopUpdating refused on a worker thread"), 1);
  // The refusal concerns the stop alone; the download goes on and hands its object back.
  EXPECT_EQ(ChangedIds(changes_), std::vector<std::string>{kThread});
  // The same stop from the test's own thread, pairing the StartUpdating at the top.
  app_->StopUpdating(false, false);
}

// ---- DEBUG_ROOT.

TEST_F(HandlersCallFixture, DebugRootSendsTheStoredRootAndDoesNotApplyTheAnswer) {
  Payload stored;
  Thread* thread = stored.add_threads();
  thread->set_id(kThread);
  thread->set_sequence(4);
  Message* message = stored.add_messages();
  // A root's objects share the first three bytes of its id.
  message->set_id(std::string("aaaA") + ID::CharFromType(proto::id::MESSAGE) + "msg001");
  message->set_root_id(kThread);
  message->set_thread_id(kThread);
  message->set_sequence(5);
  Store(stored);
  // The answer would add a thread if it were applied.
  service_.AnswerWith("debug-root", ThreadAnswer(kOther, {kOther}).syncer_response());

  struct Case {
    std::string name;
    std::string root_id;  // "-": none
    std::vector<std::string> elements;
  };
  // Roots that are temporary, unknown or too short to have a kind are still sent, with an empty
  // element list. The stored root lists itself along with its message.
  const Case cases[] = {
      {"a stored root", kThread, {kThread, message->id()}},
      {"no root", "-", {}},
      {"a temporary root", "temp:A0123456789abcdef0123456789abcde", {}},
      {"a kind-less root", "ab", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    proto::handlers::DebugRoot_Request request;
    if (c.root_id != "-") request.set_root_id(c.root_id);
    proto::handlers::DebugRoot_Response response;
    ASSERT_TRUE(CallHandler(proto::handlers::DEBUG_ROOT, request, &response));
    const auto sent = Sent<proto::api::DebugRootRequest>("debug-root");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].roots_size(), c.root_id == "-" ? 0 : 1);
    // With no root in the request there is no entry to inspect, and reading index 0 would be out
    // of range.
    if (c.root_id == "-") continue;
    EXPECT_EQ(sent[0].roots(0).root_id(), c.root_id);
    std::vector<std::string> elements;
    for (const auto& element : sent[0].roots(0).elements()) elements.push_back(element.id());
    // Both lists are sorted, so the test does not depend on the order in which elements are
    // collected.
    std::sort(elements.begin(), elements.end());
    std::vector<std::string> expected = c.elements;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(elements, expected);
  }
  // kOther was in each scripted answer, so its absence, with the apply counter still at zero,
  // shows that the answers were not applied.
  EXPECT_FALSE(Stored(kOther));
  EXPECT_EQ(delegate_.applied(), 0);

  // A failing service makes the call itself fail, even for the root that was sent successfully
  // above.
  service_.SetReply(FakeService::EndpointPath("debug-root"), Failure());
  proto::handlers::DebugRoot_Request root;
  root.set_root_id(kThread);
  proto::handlers::DebugRoot_Response response;
  EXPECT_FALSE(CallHandler(proto::handlers::DEBUG_ROOT, root, &response));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
