// Server data may lack any field or hold ids of the wrong kind: every kind's
// hooks take such objects without ending the process, through the write
// path, a tombstone and every hook called directly.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>

#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

// Sets every singular string field but the id, at any depth, to `value`.
void FillStrings(google::protobuf::Message* message, const std::string& value, int depth) {
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    // Only the object's own id, field 1 at the top level, is spared. Nested messages have their
    // field 1 overwritten too, which puts ids of the wrong kind into references.
    if (depth == 0 && field->number() == 1) continue;
    // In protobuf's C++ types this covers bytes fields as well as strings. Repeated ones get a
    // single element appended.
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
      if (field->is_repeated()) {
        reflection->AddString(message, field, value);
      } else {
        reflection->SetString(message, field, value);
      }
    } else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
               !field->is_repeated() && depth < 2) {
      // MutableMessage makes the nested message present even if the value is empty, so presence
      // checks in the hooks see it. The depth limit fills levels 0, 1 and 2 and ends the recursion
      // for message types that contain themselves.
      FillStrings(reflection->MutableMessage(message, field), value, depth + 1);
    }
  }
}

// An id of `kind` in the form the kind's ids take.
std::string IdOfKind(proto::id::Type kind) {
  const std::string record(15, 'r');
  switch (kind) {
    case proto::id::CELL_SECTION:
      return "s:row;col";
    case proto::id::VANTORELLE_RECORD:
      return "qz:" + record;
    case proto::id::VANTORELLE_RECORD_VIEW:
      return "qz-v:" + record + "/" + record + "/" + ServerId(proto::id::USER, "user01") + "/" +
             ServerId(proto::id::THREAD, "thread");
    case proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW:
      return "qzd-v:a/b/c";
    case proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return "qzd-v:a/b/c/d/e";
    default:
      return ServerId(kind, "robust");
  }
}

class TypesRobustnessTest : public TypeHooksTest {
 protected:
  // The batch is filled but not written here, so the hooks run one after another without their
  // index changes reaching the database.
  void RunEveryHook(const Type& type, const google::protobuf::Message& object) {
    leveldb::WriteBatch batch;
    Changes changes(Changes::SOURCE_NETWORK);
    Indexes indexes(store_.db());
    {
      // The hooks that write to the batch run under the storage lock and a WriteState; the block
      // ends before the local-index hooks, which run without them.
      Lock lock(storage()->lock());
      Storage::WriteState write_state(storage());
      for (bool remove : {false, true}) {
        type.UpdateIndexes(&batch, storage(), &indexes, local_indexes(), object, remove, &changes);
        // The same call with null local indexes and null changes: a hook must check both before
        // using them.
        type.UpdateIndexes(&batch, storage(), &indexes, nullptr, object, remove, nullptr);
        type.UpdateParcels(&batch, storage(), object, remove, &changes);
      }
      type.ReplaceTempIdInDependents(&batch, storage(), object, "", "", &changes);
      // Kinds numbered 62 and above borrow a thread's temporary id, while the new id stays the
      // object's own.
      type.ReplaceTempIdInDependents(
          &batch, storage(), object,
          TempId(type.type() < 62 ? type.type() : proto::id::THREAD, "0f"), type.id(object),
          &changes);
      storage()->DeleteDereferencedParcels(&batch);
    }
    type.UpdateLocalIndexes(object, storage(), local_indexes(), &changes);
    type.UpdateLocalIndexes(object, nullptr, nullptr, nullptr);
    type.RebuildLocalIndexes(storage(), local_indexes(), &changes);
    type.AddChangedIndexes(object, &changes);
    type.AddChangedIndexes(object, nullptr);
    Payload primed;
    google::protobuf::Message* copy = types::AddPayloadObjectForId(&primed, type.id(object));
    // The payload may have no place for an id, in which case primed stays empty and the start-up
    // hook still runs. CopyFrom needs both messages to be of one type, so IdOfKind must give an id
    // that resolves to the kind under test.
    if (copy != nullptr) copy->CopyFrom(object);
    type.InitializeLocalIndexes(storage(), local_indexes(), primed);
    type.UpdateChecksum(&batch, object, store_.checksum(), Source_Type_UNKNOWN);
    type.UpdateChecksum(&batch, object, nullptr, Source_Type_UNKNOWN);
  }
};

// There are no expectations on the results: the test passes if each call returns.
TEST_F(TypesRobustnessTest, BareAndMisdirectedObjectsOfEveryKind) {
  // The fillers are used one at a time: no text, a well-formed id of one kind that is wrong for
  // most references, and prefixes or forms of special ids with parts missing or out of place.
  for (const std::string& filler :
       {std::string(), ServerId(proto::id::USER, "user01"), std::string("temp:"),
        std::string("qz-v:/"), std::string("s:row;col")}) {
    types::ForEachType([&](const Type& type) {
      std::unique_ptr<google::protobuf::Message> object(type.NewMessage());
      // Leaves only this kind's turn; the walk over the kinds goes on.
      if (!object) return;
      SCOPED_TRACE(::testing::Message()
                   << "kind " << type.type() << ", strings '" << filler << "'");
      const std::string id = IdOfKind(type.type());
      object->GetReflection()->SetString(object.get(),
                                         object->GetDescriptor()->FindFieldByNumber(1), id);
      // First with nothing but the id set, then again with the strings filled in.
      RunEveryHook(type, *object);
      FillStrings(object.get(), filler, 0);
      RunEveryHook(type, *object);
      // For this kind the hooks are exercised directly, but the object is not saved or tombstoned.
      if (type.type() == proto::id::CELL_SECTION) return;
      Changes changes(Changes::SOURCE_NETWORK);
      // The result is not checked, since the store may refuse such an object.
      storage()->SaveObject(*object, &changes);
      proto::id::GroupTombstone tombstone;
      // A bare object may have no root, so its own id stands in and the tombstone still names
      // something.
      tombstone.set_root_id(type.root_id(*object).empty() ? id : type.root_id(*object));
      tombstone.set_group_id_type(type.type());
      tombstone.set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
      storage()->Tombstone(tombstone, &changes);
    });
  }
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
