// What the tests of the handler topics share: the application fixture's
// account database, fake service and application, handler calls made the
// editor's way (Handlers::Call with binary requests) and objects stored as
// server answers.

#ifndef TESTS_SYNCER_APP_HANDLERS_HANDLERS_CALL_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_HANDLERS_CALL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/syncer/app/runtime/application_fixture.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace testing {

class HandlersCallFixture : public ApplicationFixture {
 protected:
  HandlersCallFixture() : ids_(38) { MakeApplication(); }

  // Runs handler `id` on `request` in the binary form, parsing the answer
  // into `response` when the call succeeds. The call's change set is
  // `changes` or the fixture's own.
  template <typename Request, typename Response>
  bool CallHandler(proto::handlers::Handler id, const Request& request, Response* response,
                   Changes* changes = nullptr) {
    return CallBytes(id, request.SerializePartialAsString(), response, changes);
  }
  template <typename Response>
  bool CallBytes(proto::handlers::Handler id, const std::string& request, Response* response,
                 Changes* changes = nullptr) {
    std::string serialized;
    const bool answered = app_->handlers()->Call(
        id, request, &serialized, changes != nullptr ? changes : &changes_, /*pblite=*/false);
    if (!answered) {
      EXPECT_TRUE(serialized.empty());
      return false;
    }
    EXPECT_TRUE(response->ParsePartialFromString(serialized));
    return true;
  }

  // Stores `payload` as a server answer, outside any handler's change set.
  void Store(const Payload& payload) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                              &changes, Source_Type_CHECKSUM));
  }

  // A new server id of `kind`.
  std::string Id(proto::id::Type kind) { return ids_.NewId(kind); }

  // A new object with a fresh id of `kind` and the next sequence, appended
  // to `list`.
  template <typename T>
  T* Add(google::protobuf::RepeatedPtrField<T>* list, proto::id::Type kind) {
    T* object = list->Add();
    object->set_id(Id(kind));
    object->set_sequence(++sequence_);
    object->set_part_checksum(static_cast<uint64_t>(sequence_));
    return object;
  }

  // The ids of `objects`, in order.
  template <typename T>
  static std::vector<std::string> IdsOf(const google::protobuf::RepeatedPtrField<T>& objects) {
    std::vector<std::string> ids;
    for (const T& object : objects) ids.push_back(object.id());
    return ids;
  }

  // The ids a change set recorded, in order.
  static std::vector<std::string> ChangedIds(const Changes& changes) {
    ChangesData data;
    changes.Serialize(&data);
    return std::vector<std::string>(data.ids().begin(), data.ids().end());
  }

  AccountGenerator ids_;
  int64_t sequence_ = 0;
  Changes changes_{Changes::SOURCE_LOCAL};
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_HANDLERS_CALL_FIXTURE_H_
