/*
 * Drives the handler dispatcher and the IsSafeToOpen method against a database and application
 * that the fixture sets up. Requests go in either as typed messages straight to the method or as
 * serialized bytes through Call, in binary or pblite form. What comes out is judged by the
 * returned bool, the response bytes, the error log, the recorded metrics and the caller's change
 * set. Root marks and stored objects have to be in the database before a call, since the answers
 * are drawn from them. The last test builds its own database and handlers, without an application.
 */
#include "syncer/app/handlers/handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "syncer/app/handlers/handler_codec.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "tests/syncer/app/runtime/application_fixture.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace testing {
namespace {

class HandlersTest : public ApplicationFixture {
 protected:
  // The application is built in the constructor, so app_ is ready before a test body or a derived
  // fixture uses it.
  HandlersTest() { MakeApplication(); }

  // Two results are kept apart here: the call itself has to succeed, which is checked on the spot,
  // while the returned bool is the answer inside the response. The method takes a null change set.
  bool IsSafeToOpen(const std::string& id) {
    proto::handlers::IsSafeToOpen_Request request;
    request.set_object_id(id);
    proto::handlers::IsSafeToOpen_Response response;
    EXPECT_TRUE(app_->handlers()->IsSafeToOpen(request, &response, nullptr));
    return response.safe_to_open();
  }
};

TEST_F(HandlersTest, IsSafeToOpenWeighsTheRootMarkTheThreadAndItsSections) {
  const std::string chat = IdOf(proto::id::THREAD, "chat01");
  const std::string guest = IdOf(proto::id::THREAD, "guest1");
  // A thread and its document share a suffix such as "bare01" and differ only in the type given to
  // IdOf.
  const std::string bare_doc_thread = IdOf(proto::id::THREAD, "bare01");
  const std::string full_doc_thread = IdOf(proto::id::THREAD, "full01");
  const std::string bare_doc = IdOf(proto::id::DOCUMENT, "bare01");
  const std::string full_doc = IdOf(proto::id::DOCUMENT, "full01");
  const std::string unstored = IdOf(proto::id::THREAD, "gone01");
  const std::string folder = IdOf(proto::id::FOLDER, "fold01");

  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  for (const std::string& id : {chat, guest, bare_doc_thread, full_doc_thread}) {
    Thread* thread = payload->add_threads();
    thread->set_id(id);
    thread->set_sequence(1);
    if (id == guest) thread->set_is_guest(true);
    if (id == bare_doc_thread) thread->set_document_id(bare_doc);
    if (id == full_doc_thread) thread->set_document_id(full_doc);
  }
  // This one section is what separates full_doc from bare_doc. Both documents are named by a
  // stored, marked thread, so a differing answer can come only from the sections.
  Section* section = payload->add_sections();
  section->set_id(IdOf(proto::id::SECTION, "sect01"));
  section->set_document_id(full_doc);
  section->set_thread_id(full_doc_thread);
  section->set_sequence(1);
  ASSERT_TRUE(app_->UpdateFromNetwork(response, Source_Type_LISTEN));
  // The guest thread is left out, so its positive answer cannot come from a mark. The folder and
  // the unstored thread are marked although the payload holds no object for them.
  for (const std::string& id : {chat, bare_doc_thread, full_doc_thread, unstored, folder}) {
    ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(id));
  }

  struct Case {
    std::string id;
    bool available;
  };
  const Case cases[] = {
      {"temp:Alocal01", true},                     // only in the local replica
      {chat, true},                                // marked, no document
      {guest, true},                               // guest threads, marked or not
      {bare_doc_thread, false},                    // marked, but no sections stored
      {full_doc_thread, true},                     // marked, sections stored
      {unstored, true},                            // marked, not stored
      {IdOf(proto::id::THREAD, "gone02"), false},  // neither
      {folder, true},
      {IdOf(proto::id::FOLDER, "fold02"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsSafeToOpen(c.id), c.available);
    // The answer also picks the metric's name, so a wrong name or a wrong object id fails here
    // even when the response is right.
    const char* metric = c.available ? "available_offline" : "not_available_offline";
    EXPECT_EQ(MetricArg(metric, "object_id"), c.id);
  }
}

// The handler numbers that name a method.
std::vector<proto::handlers::Handler> DispatchedIds() {
  std::vector<proto::handlers::Handler> ids;
  // The bound is inclusive: 163 is still looked at, and 164 is one of the numbers expected to have
  // no handler. Handler_IsValid skips the gaps in between.
  for (int number = 0; number <= 163; ++number) {
    if (!proto::handlers::Handler_IsValid(number)) continue;
    const auto id = static_cast<proto::handlers::Handler>(number);
    // These two are valid enumeration values without a method behind them, so they cannot meet the
    // parse expectations that the callers of this list have.
    if (id == proto::handlers::LOG_EXPERIMENT ||
        id == proto::handlers::GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION) {
      continue;
    }
    ids.push_back(id);
  }
  return ids;
}

class HandlersCallTest : public HandlersTest {
 protected:
  // Call with a fresh response string; `changes` defaults to one of the
  // test's own.
  bool Call(int number, const std::string& request, bool pblite, std::string* response,
            Changes* changes = nullptr) {
    // Clearing first means that an empty string after a failed call says something about that
    // call, even when a test reuses one string for several calls.
    response->clear();
    // The cast lets through numbers that no enumerator has, which the tests of unknown handlers
    // rely on.
    return app_->handlers()->Call(static_cast<proto::handlers::Handler>(number), request, response,
                                  changes != nullptr ? changes : &changes_, pblite);
  }

  // Shared by the calls of one test that pass no change set, so a single emptiness check at the
  // end covers them together.
  Changes changes_{Changes::SOURCE_LOCAL};
};

// Unlike a known handler without a method, an unknown number leaves no log line at all. Both
// request forms are tried.
TEST_F(HandlersCallTest, NumbersWithoutAHandlerFailSilently) {
  for (int number : {4, 8, 156, 164, 255}) {
    SCOPED_TRACE(number);
    LogCapture log;
    std::string response;
    EXPECT_FALSE(Call(number, "", false, &response));
    EXPECT_FALSE(Call(number, "", true, &response));
    EXPECT_TRUE(response.empty());
    EXPECT_TRUE(log.AllMessages().empty());
  }
  EXPECT_TRUE(changes_.empty());
}

TEST_F(HandlersCallTest, HandlersWithoutAMethodAreLoggedAndFail) {
  for (int number : {103, 163}) {
    const std::string name =
        proto::handlers::Handler_Name(static_cast<proto::handlers::Handler>(number));
    SCOPED_TRACE(name);
    LogCapture log;
    std::string response;
    EXPECT_FALSE(Call(number, "", false, &response));
    EXPECT_TRUE(response.empty());
    // Comparing the whole list also shows that the error is logged just once per call.
    EXPECT_EQ(log.Messages(LOG_ERROR),
              std::vector<std::string>{"Handler not implemented: " + name});
  }
}

// A request that does not parse logs its handler's enumeration name and
// its bytes on one line, runs nothing and leaves the change set as it was.
TEST_F(HandlersCallTest, RequestsThatDoNotParseAreLoggedOnOneLine) {
  struct Case {
    proto::handlers::Handler id;
    std::string request;
    bool pblite;
    std::string logged;
  };
  // A thousand opening brackets never close, so the text cannot parse. The expected line keeps the
  // first 256 of them and then gives the full size, 1000.
  const std::string long_request(1000, '[');
  // The literal "\x0a\x05" stands apart from "ab" because a hex escape takes in every hex digit
  // after it and would swallow the letters. As binary, 0x0a opens field 1 with a length, 0x05
  // promises five bytes, and only two follow. In the log a newline becomes \n, other control bytes
  // become hex escapes and a backslash is doubled.
  const Case cases[] = {
      {proto::handlers::START_THREAD, "\xff\xfe\xfd", false,
       "Could not parse START_THREAD handler request: \\xff\\xfe\\xfd"},
      {proto::handlers::START_THREAD, "[\"x", true,
       "Could not parse START_THREAD handler request: [\"x"},
      // No pblite form: the text is read as binary and fails there.
      {proto::handlers::SAVE_DEVICE_CONTACTS, "[[\"a\"]]", true,
       "Could not parse SAVE_DEVICE_CONTACTS handler request: [[\"a\"]]"},
      {proto::handlers::MARK_ROOT_IDS_CHECKSUMMED,
       "\x0a\x05"
       "ab",
       true, "Could not parse MARK_ROOT_IDS_CHECKSUMMED handler request: \\n\\x05ab"},
      // Line breaks and control bytes cannot start a forged line.
      {proto::handlers::IS_SAFE_TO_OPEN, "[\"a\nERROR forged\r\x01\\", true,
       "Could not parse IS_SAFE_TO_OPEN handler request: [\"a\\nERROR forged\\r\\x01\\\\"},
      // Long requests are cut and carry their length.
      {proto::handlers::IS_SAFE_TO_OPEN, long_request, true,
       "Could not parse IS_SAFE_TO_OPEN handler request: " + std::string(256, '[') +
           "... (1000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    Changes changes(Changes::SOURCE_LOCAL);
    // A parsed IS_SAFE_TO_OPEN request changes the policy to CACHE_EVERYTHING, so finding this one
    // afterwards shows that the call stopped before that step.
    changes.set_cache_policy(Changes::CACHE_STARTUP_AND_DIRTY);
    std::string response;
    EXPECT_FALSE(Call(c.id, c.request, c.pblite, &response, &changes));
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(log.Messages(LOG_ERROR), std::vector<std::string>{c.logged});
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(changes.cache_policy(), Changes::CACHE_STARTUP_AND_DIRTY);
  }
  // The table holds IS_SAFE_TO_OPEN requests, and the method records one of these metrics per
  // answer, so a sum of zero shows that it never ran.
  EXPECT_EQ(MetricCount("available_offline") + MetricCount("not_available_offline"), 0);
}

// IS_SAFE_TO_OPEN answers in the form it was asked in, and the change set
// copies every object whatever policy the caller gave it.
TEST_F(HandlersCallTest, RequestsAndResponsesTravelInEitherForm) {
  const std::string folder = IdOf(proto::id::FOLDER, "fold01");
  ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(folder));
  for (bool pblite : {false, true}) {
    // One folder is marked and the other is not, so each form carries both a true and a false
    // answer, four round trips in all.
    for (const std::string& id : {folder, IdOf(proto::id::FOLDER, "fold02")}) {
      SCOPED_TRACE(id + (pblite ? " pblite" : " binary"));
      proto::handlers::IsSafeToOpen_Request request;
      request.set_object_id(id);
      std::string bytes;
      ASSERT_TRUE(pblite ? request.SerializePartialToPbLiteString(&bytes)
                         : request.SerializePartialToString(&bytes));
      Changes changes(Changes::SOURCE_LOCAL);
      // Starting from a narrower policy makes the switch to CACHE_EVERYTHING visible.
      changes.set_cache_policy(Changes::CACHE_ALL_BUT_SECTIONS);
      std::string serialized;
      ASSERT_TRUE(Call(proto::handlers::IS_SAFE_TO_OPEN, bytes, pblite, &serialized, &changes));
      EXPECT_EQ(changes.cache_policy(), Changes::CACHE_EVERYTHING);
      proto::handlers::IsSafeToOpen_Response response;
      ASSERT_TRUE(pblite ? response.ParsePartialFromPbLiteString(serialized)
                         : response.ParseFromString(serialized));
      EXPECT_EQ(response.safe_to_open(), id == folder);
      // Parsing alone would accept extra or differently written bytes. Serializing the parsed
      // response again and comparing pins the exact form.
      std::string expected;
      ASSERT_TRUE(pblite ? response.SerializePartialToPbLiteString(&expected)
                         : response.SerializeToString(&expected));
      EXPECT_EQ(serialized, expected);
    }
  }
}

// Every dispatched id takes any request without ending the process: an
// empty one and a cut one, in either form. A cut request names its own
// handler; a handler that is not built yet names its own id too.
TEST_F(HandlersCallTest, EveryHandlerTakesEmptyAndCutRequests) {
  struct Request {
    std::string bytes;
    bool pblite;
    bool parses;
  };
  // Empty bytes are a valid binary message with no field set, so that request gets past parsing
  // and reaches the method. The other two end in the middle of a value.
  const Request requests[] = {
      {"", false, true},
      {"\x0a\x05"
       "ab",
       false, false},  // a string field whose bytes end early
      {"[\"ab", true, false},
  };
  for (proto::handlers::Handler id : DispatchedIds()) {
    const std::string name = proto::handlers::Handler_Name(id);
    for (const Request& request : requests) {
      SCOPED_TRACE(name + " " + LoggedRequestBytes(request.bytes));
      LogCapture log;
      std::string response;
      // For the empty request either result is accepted, since handlers differ in what they need.
      // A refusal must still leave the response empty.
      const bool answered = Call(id, request.bytes, request.pblite, &response);
      if (!answered) {
        EXPECT_TRUE(response.empty());
      }
      for (const std::string& line : log.Messages(LOG_ERROR)) {
        // With position 0, rfind can match only at the start of the line, so this is a prefix
        // test. Error lines with other beginnings pass unchecked.
        if (line.rfind("Could not parse ", 0) == 0) {
          EXPECT_EQ(line.rfind("Could not parse " + name + " handler request: ", 0), 0u) << line;
        }
        if (line.rfind("Handler not built yet: ", 0) == 0) {
          EXPECT_EQ(line, "Handler not built yet: " + name);
        }
      }
      if (!request.parses) {
        EXPECT_FALSE(answered);
        EXPECT_EQ(log.Count(LOG_ERROR, "Could not parse " + name + " handler request: "), 1);
      }
    }
  }
}

// Calls run side by side on many threads, for the same and for different
// ids, each with its own change set.
TEST_F(HandlersCallTest, CallsRunConcurrently) {
  const std::string folder = IdOf(proto::id::FOLDER, "fold01");
  ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(folder));
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(folder);
  // Both forms are serialized before the threads start, so the workers only read these strings.
  const std::string binary = request.SerializeAsString();
  std::string text;
  ASSERT_TRUE(request.SerializePartialToPbLiteString(&text));

  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  // Workers count their failures here, and the test asserts once, after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while workers run. The
    // rest is captured by reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Changes changes(Changes::SOURCE_LOCAL);
        std::string serialized;
        // Each worker alternates between the forms, and neighbours are out of step: at i = 0,
        // thread 0 sends pblite while thread 1 sends binary.
        const bool pblite = (i + t) % 2 == 0;
        bool ok = app_->handlers()->Call(proto::handlers::IS_SAFE_TO_OPEN, pblite ? text : binary,
                                         &serialized, &changes, pblite);
        proto::handlers::IsSafeToOpen_Response response;
        ok = ok && (pblite ? response.ParsePartialFromPbLiteString(serialized)
                           : response.ParseFromString(serialized));
        if (!ok || !response.safe_to_open()) ++wrong;
        // Another id on odd threads: one that fails, one without a method.
        std::string other;
        const auto id = t % 2 ? proto::handlers::DELETE_MESSAGE : proto::handlers::LOG_EXPERIMENT;
        // Both ids have to fail on an empty request and write nothing, so success or any output
        // counts as wrong.
        if (app_->handlers()->Call(id, "", &other, &changes, false) || !other.empty()) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Each answer records one metric, 8 * 50 = 400 in total. A metric lost between threads would
  // lower the count.
  EXPECT_EQ(MetricCount("available_offline"), kThreads * kCalls);
}

TEST(HandlersWithoutApplicationTest, UseAMetricsBufferOfTheirOwn) {
  // Declared first and so destroyed last: the handlers and the database go away before the
  // directory the database was opened in.
  TempDir dir;
  Database database;
  ASSERT_TRUE(database.Open("UsrAEAAbcde", dir.path(), "https://api.example.com/", false, true,
                            true, nullptr, nullptr));
  Handlers handlers(&database, nullptr);
  EXPECT_EQ(handlers.object_loader(), nullptr);
  proto::handlers::IsSafeToOpen_Request request;
  // A temporary id is answered without a mark or a stored object, so the empty database is enough.
  request.set_object_id("temp:Alocal01");
  proto::handlers::IsSafeToOpen_Response response;
  EXPECT_TRUE(handlers.IsSafeToOpen(request, &response, nullptr));
  EXPECT_TRUE(response.safe_to_open());
  proto::api::RecordMetricsRequest batch;
  // With no application to supply a buffer, the metric has to turn up in the one reached through
  // the handlers.
  ASSERT_TRUE(handlers.metrics()->TakeRequest(&batch));
  EXPECT_EQ(batch.metrics(0).name(), "available_offline");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
