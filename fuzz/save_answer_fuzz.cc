// Feeds a binary sync response from outside as the answer to a save: its
// objects are first saved locally with unsent edits (under the temp_id they
// name, when it is a temporary id) and claimed, then the answer is applied,
// on one real store shared by all inputs. Checks that nothing crashes, that
// every object still holding unsent edits keeps its marker, and that the
// claim can be given back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/test_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// A function-local static, so that its store folder is removed when the
// process exits.
syncer::testing::TestStore* GetStore() {
  static syncer::testing::TestStore store;
  return &store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::api::SyncerResponse response;
  if (!response.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  const syncer::Payload& answer = response.payloads();
  syncer::testing::TestStore* store = GetStore();
  syncer::Storage* storage = store->storage();

  // The local copies the answer is about, each with an unsent edit.
  std::vector<std::unique_ptr<google::protobuf::Message>> local;
  syncer::types::ForEachPayloadObject(answer, [&local](const std::string& id,
                                                       const syncer::Type& type,
                                                       const google::protobuf::Message& object) {
    if (!syncer::ID::IsValid(id) || syncer::ID::IsCellSectionId(id)) return true;
    std::unique_ptr<google::protobuf::Message> copy(object.New());
    copy->CopyFrom(object);
    const std::string temp = type.temp_id(object);
    if (syncer::ID::IsValidTempId(temp) && syncer::ID::Type(temp) == syncer::ID::Type(id)) {
      const google::protobuf::FieldDescriptor* id_field =
          copy->GetDescriptor()->FindFieldByNumber(1);
      if (id_field == nullptr ||
          id_field->type() != google::protobuf::FieldDescriptor::TYPE_STRING ||
          id_field->is_repeated()) {
        return true;
      }
      copy->GetReflection()->SetString(copy.get(), id_field, temp);
    }
    const google::protobuf::FieldDescriptor* dirty = copy->GetDescriptor()->FindFieldByNumber(4);
    if (dirty == nullptr || !dirty->is_repeated() ||
        dirty->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_INT32) {
      return true;
    }
    copy->GetReflection()->AddInt32(copy.get(), dirty, 2);
    local.push_back(std::move(copy));
    return local.size() < 64;
  });
  std::vector<const google::protobuf::Message*> objects;
  for (const auto& object : local) objects.push_back(object.get());
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  storage->SaveObjects(objects, &changes);

  syncer::Payload request;
  std::string client_id;
  int64_t sequence = 0;
  storage->ClaimDirtyObjects(&request, &client_id, &sequence, &changes);
  syncer::Changes answer_changes(syncer::Changes::SOURCE_NETWORK);
  Check(storage->SavePayloads(request, answer, &answer_changes));

  // Whatever is still unsent keeps its marker.
  syncer::types::ForEachPayloadObject(
      request, [storage, store](const std::string& id, const syncer::Type& type,
                                const google::protobuf::Message& sent) {
        std::unique_ptr<google::protobuf::Message> stored(sent.New());
        if (!storage->Read(id, stored.get(), /*follow_temp_id=*/true)) return true;
        if (type.is_dirty(*stored) || type.is_pending(*stored)) {
          Check(store->Has(syncer::DirtyKey(type.id(*stored))));
        }
        return true;
      });
  Check(storage->UnclaimDirtyObjects());
  return 0;
}
