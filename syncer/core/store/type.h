// The behaviour object of one kind of stored object.
//
// Every stored kind (thread, document, section, message, user, folder, CRM
// record ...) has one stateless `Type`. The store, the checksum records, the
// change set, the database's start-up and the host bridge reach what differs
// by kind through it: readers of the common field block, a factory for empty
// messages of the kind, and hooks run at fixed moments of a store operation.
//
// Instances carry no data: they are made by the factory, used for one
// operation or one scan, and deleted by whoever asked for them.

#ifndef SYNCER_CORE_STORE_TYPE_H_
#define SYNCER_CORE_STORE_TYPE_H_

#include <leveldb/slice.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "id.pb.h"
#include "syncer.pb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

class Changes;
class Checksum;
class Indexes;
class LocalIndexes;
class Storage;

class Type {
 public:
  Type() = default;
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;
  virtual ~Type() = default;

  // Readers of the common field block. The defaults read the field by its
  // number through reflection; known kinds answer from their accessors.
  virtual std::string id(const google::protobuf::Message& object) const;
  virtual int64_t sequence(const google::protobuf::Message& object) const;
  virtual int64_t overlay_sequence(const google::protobuf::Message& object) const;
  virtual bool deleted(const google::protobuf::Message& object) const;
  virtual std::string temp_id(const google::protobuf::Message& object) const;
  // Field 102 when non-empty, else id().
  virtual std::string root_id(const google::protobuf::Message& object) const;
  virtual uint64_t part_checksum(const google::protobuf::Message& object) const;
  virtual uint64_t modality(const google::protobuf::Message& object) const;
  virtual bool is_guest(const google::protobuf::Message& object) const;
  // Unsent local edits (field 4) and edits in flight (field 5).
  virtual bool is_dirty(const google::protobuf::Message& object) const;
  virtual bool is_pending(const google::protobuf::Message& object) const;

  // The kind number. UnknownType answers numbers that are no kind (93, -1).
  virtual proto::id::Type type() const = 0;

  // A new empty message of the kind, owned by the caller; null for kinds
  // without a message class.
  virtual google::protobuf::Message* NewMessage() const;

  // Hooks. They add their puts and deletes to `batch` and never write on
  // their own. `remove` is true when the entries of this stored copy must go.
  virtual void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                             LocalIndexes* local_indexes, const google::protobuf::Message& object,
                             bool remove, Changes* changes) const;
  virtual void UpdateParcels(leveldb::WriteBatch* batch, Storage* storage,
                             const google::protobuf::Message& object, bool remove,
                             Changes* changes) const;
  virtual void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                         const google::protobuf::Message& temp_object,
                                         const std::string& temp_id, const std::string& real_id,
                                         Changes* changes) const;
  virtual void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                                  LocalIndexes* local_indexes, Changes* changes) const;
  virtual void RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                   Changes* changes) const;
  // Start-up step; by default rebuilds the in-memory indexes from the store
  // with no change set.
  virtual void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                      const Payload& primed) const;
  virtual void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const;
  // Adds the object's and its root's checksum records to the batch.
  virtual void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                              Checksum* checksum, Source_Type source) const;
  // Sets part_checksum and modality to the resync value 666.
  virtual void MarkForResync(google::protobuf::Message* object) const;

  // The factory: a new Type for a kind number; UnknownType for numbers
  // without a class. Never null; the caller owns the result.
  static Type* ForIdType(proto::id::Type type);
  // The factory applied to the kind of an object id.
  static Type* Get(const leveldb::Slice& id);
  // The factory applied to the kind of the object's field 1; ids shorter
  // than 6 bytes give an UnknownType holding -1.
  static Type* ForMessage(const google::protobuf::Message& object);
};

// The part checksum that marks an object for resync.
constexpr uint64_t kResyncChecksum = 666;

namespace types {

// Kind numbers without behaviour of their own.
class UnknownType : public Type {
 public:
  explicit UnknownType(int32_t type) : type_(type) {}
  proto::id::Type type() const override { return static_cast<proto::id::Type>(type_); }

 private:
  int32_t type_;
};

// Calls `callback` once for every valid kind number from 0 to 92, in
// increasing order; kinds without a class are visited as UnknownType.
void ForEachType(const std::function<void(const Type&)>& callback);

}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_TYPE_H_
