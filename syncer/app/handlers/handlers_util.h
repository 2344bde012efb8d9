// The rules every handler follows when it reads the ids it is given and
// edits stored objects:
//
// - An id from the editor or the server is read only as the kind it names:
//   the store parses any record into any class and writes an object by the
//   kind of its id, so a message id read as a thread would come back as a
//   thread and be written over the message. ReadOfKind refuses such ids.
// - The ids written into new or edited objects are those of the stored
//   objects as read (after a temporary id was followed), never the ids as
//   sent, so that nothing is built under an id the server has replaced.
// - An edit reads, changes and saves under the store's lock (recursive),
//   saving with SaveObjectsLocked, so that two edits of the same objects
//   and the store's replacement of temporary ids come one after the other;
//   see StoreEdit. No lock is held across a server call, and the store's
//   lock is never taken while the handlers' own mutex is held.
//
//   StoreEdit edit(database_->storage());
//   Message message;
//   if (!ReadOfKind(edit.storage(), request.message_id(), &message, false)) return false;
//   message.set_deleted(true);
//   edit.Add(message);
//   return edit.Save(changes);

#ifndef SYNCER_APP_HANDLERS_HANDLERS_UTIL_H_
#define SYNCER_APP_HANDLERS_HANDLERS_UTIL_H_

#include <google/protobuf/message.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "id.pb.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"
#include "syncer/core/store/storage.h"

namespace syncer {

class Changes;

// The object kind whose stored class is that of `object`; -1 for a class
// no kind stores. Looked up once per class.
proto::id::Type StoredKindOf(const google::protobuf::Message& object);

// Whether `id` is an id (server or temporary) of `kind`.
bool IsIdOfKind(const std::string& id, proto::id::Type kind);

// Reads the object stored under `id` into `object` when `id` is of the
// kind that `object`'s class stores. False for an id of another kind (an empty one included) and
// for an object that is not stored (`object` then holds nothing of use). With `follow_temp_id` a
// replaced temporary id is followed, and `object`'s id is then the real one.
bool ReadOfKind(Storage* storage, const std::string& id, google::protobuf::Message* object,
                bool follow_temp_id);

// Why the latest read of this thread's handler failed ("no Thread
// ThrAB in the store", "UsrCD is not a Thread id"): ReadOfKind
// notes it, and a handler may note its own; the handler's refusal logs it.
// TakeLookupFailure returns the reason and forgets it.
void NoteLookupFailure(std::string reason);
std::string TakeLookupFailure();
// Notes `reason` as the handler's own and returns false:
// `return Refuse(id + " is not a thread id");`.
bool Refuse(std::string reason);

// ReadOfKind for a read whose failure the caller tolerates (it goes on
// without the object): a failed read notes no reason, so that a later
// refusal for another cause is not blamed on it.
bool ReadIfStored(Storage* storage, const std::string& id, google::protobuf::Message* object,
                  bool follow_temp_id);

// One edit of the replica: holds the store's lock from construction to
// destruction and collects the objects to write in one batch. Objects
// added by reference must live until Save.
class SCOPED_CAPABILITY StoreEdit {
 public:
  explicit StoreEdit(Storage* storage) ACQUIRE(storage->lock());
  ~StoreEdit() RELEASE();
  StoreEdit(const StoreEdit&) = delete;
  StoreEdit& operator=(const StoreEdit&) = delete;

  Storage* storage() const { return storage_; }

  void Add(const google::protobuf::Message& object) { objects_.push_back(&object); }
  // The same for an object the edit keeps alive until it ends.
  void Add(std::shared_ptr<const google::protobuf::Message> object) {
    objects_.push_back(object.get());
    kept_.push_back(std::move(object));
  }
  bool empty() const { return objects_.empty(); }

  // Writes the collected objects in one batch (also when there are none)
  // and empties the list; the lock stays held. False when the write failed
  // or an object was refused.
  bool Save(Changes* changes);

 private:
  Storage* const storage_;
  std::vector<const google::protobuf::Message*> objects_;
  std::vector<std::shared_ptr<const google::protobuf::Message>> kept_;
};

// Tells the first occurrence of an id in a list from its repeats: the
// editor may name one id twice, and a second pass over it would build a
// second object from the same stored state.
class FirstOccurrence {
 public:
  bool operator()(const std::string& id) { return seen_.insert(id).second; }

 private:
  std::set<std::string> seen_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLERS_UTIL_H_
