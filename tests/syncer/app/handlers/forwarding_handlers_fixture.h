// What the tests of the handlers that forward a request to the service
// share, beside the chat fixture's generated account: calls made with the
// request's bytes, the damaged answers every such handler must refuse, and
// a check that runs one handler through all of them.

#ifndef TESTS_SYNCER_APP_HANDLERS_FORWARDING_HANDLERS_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_FORWARDING_HANDLERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {

class ForwardingHandlersFixture : public ChatHandlersFixture {
 protected:
  // One forwarding handler: its request and a good answer of its endpoint.
  // `applied` is an object id the good answer brings into the store, or
  // empty when the handler applies nothing.
  struct ServerCase {
    const char* name;
    proto::handlers::Handler id;
    const char* endpoint;
    std::string request;
    std::string good;
    std::string applied;
  };

  // A clean server copy of a new object of `kind` (its own root), appended
  // to `list`.
  template <typename T>
  T* AddNew(google::protobuf::RepeatedPtrField<T>* list, proto::id::Type kind) {
    const std::string id = NewId(kind);
    return AddServerCopy(list, id, id);
  }

  // Handlers without an application have no client to ask the service
  // with: each of `ids` answers an empty request with false, asking
  // nothing.
  void ExpectFailWithoutApplication(std::initializer_list<proto::handlers::Handler> ids) {
    Handlers handlers(&database_, nullptr);
    for (proto::handlers::Handler id : ids) {
      Changes changes(Changes::SOURCE_LOCAL);
      std::string out;
      EXPECT_FALSE(handlers.Call(id, "", &out, &changes, false)) << id;
    }
    EXPECT_EQ(service_.RequestCount(), 0u);
  }

  // Runs handler `id` on the serialized `request`; the answer's bytes go
  // to `*answer` when given, the change set to `changes_`.
  bool CallBytes(proto::handlers::Handler id, const std::string& request,
                 std::string* answer = nullptr) {
    changes_.reset(new Changes(Changes::SOURCE_LOCAL));
    std::string out;
    const bool ok = app_->handlers()->Call(id, request, &out, changes_.get(), false);
    EXPECT_TRUE(ok || out.empty());
    if (answer != nullptr) *answer = out;
    return ok;
  }

  // A sync answer that brings thread `thread_id` (with a title long enough
  // for a cut body to lose it).
  static proto::api::SyncerResponse ThreadAnswer(const std::string& thread_id) {
    proto::api::SyncerResponse answer;
    Thread* thread = answer.mutable_payloads()->add_threads();
    *thread = ServerThread(thread_id);
    thread->set_title(std::string(200, 't'));
    return answer;
  }
  // The same answer reporting an error.
  static proto::api::SyncerResponse ErrorThreadAnswer(const std::string& thread_id) {
    proto::api::SyncerResponse answer = ThreadAnswer(thread_id);
    answer.mutable_error()->set_message("refused");
    return answer;
  }

  // Answers that fail the call: a 500 carrying the good body, a body that
  // does not parse, and a connection closed halfway through the body.
  static std::vector<Reply> FailedReplies(const std::string& good) {
    Reply status;
    status.body = good;
    status.status = 500;
    Reply garbage;
    garbage.body = "\xff\xff\xff\xff";
    Reply cut;
    cut.body = good;
    cut.damage = Reply::Damage::kTruncatedBody;
    return {status, garbage, cut};
  }

  // Every failed call answers false with nothing written, and so does a
  // client stopped while the call hangs; then the good answer succeeds (and brings
  // `applied` into the store as a network update, outside the handler's
  // change set).
  void ExpectOnlyTheGoodAnswerSucceeds(const ServerCase& c) {
    SCOPED_TRACE(c.name);
    const std::string path = FakeService::EndpointPath(c.endpoint);
    Reply good;
    good.body = c.good;
    for (const Reply& reply : FailedReplies(c.good)) {
      SCOPED_TRACE(reply.status);
      const auto before = Dump();
      service_.SetReply(path, reply);
      EXPECT_FALSE(CallBytes(c.id, c.request));
      EXPECT_TRUE(changes_->empty());
      EXPECT_EQ(Dump(), before);
    }
    // The background loops run meanwhile and may write; only the answer
    // must not have been applied.
    EXPECT_FALSE(CallStoppedWhileHanging(c.endpoint, [&] {
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      return app_->handlers()->Call(c.id, c.request, &out, &changes, false);
    }));
    if (!c.applied.empty()) {
      EXPECT_FALSE(Stored(c.applied));
    }
    service_.ReleaseHangs();
    service_.ClearReplies();

    service_.SetReply(path, good);
    const int applied_before = delegate_.applied();
    ASSERT_TRUE(CallBytes(c.id, c.request));
    EXPECT_TRUE(changes_->empty());
    if (!c.applied.empty()) {
      EXPECT_TRUE(Stored(c.applied));
      EXPECT_EQ(delegate_.applied(), applied_before + 1);
    }
    service_.ClearReplies();
  }
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_FORWARDING_HANDLERS_FIXTURE_H_
