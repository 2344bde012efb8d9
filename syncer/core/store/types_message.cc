// The message kind's hooks: a thread's conversation list, its messages with
// references, the comments of each annotated object and the thread's reply
// chains.

#include <string>
#include <utility>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// A reply to another message that is the newest of its chain.
bool IsLastReply(const syncer::Message& message) {
  return message.has_annotation() && ID::IsMessageId(message.annotation().id()) &&
         message.annotation().is_last_for_annotation();
}

// The chain entry of a message that was replied to is put by its newest
// reply, under the reply's sequence, so the message cannot name the key
// itself: it is looked up among the entries of the thread's chains.
void RemoveReplyChainOf(leveldb::WriteBatch* batch, Indexes* indexes, const std::string& list,
                        const std::string& message_id, Changes* changes) {
  std::vector<std::pair<std::string, std::string>> entries;
  indexes->ReadEntries(list, &entries);
  for (const auto& entry : entries) {
    if (entry.first != message_id) continue;
    Indexes::WriteEntry(batch, changes, list, message_id, entry.second, /*remove=*/true);
  }
}

}  // namespace

void Message::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes* indexes, LocalIndexes*,
                            const google::protobuf::Message& object, bool remove,
                            Changes* changes) const {
  const syncer::Message* message = Cast(object);
  if (message == nullptr) return;
  const std::string& id = message->id();
  const bool removed = remove || message->deleted();
  const syncer::Message_Annotation& annotation = message->annotation();
  const bool reply = ID::IsMessageId(annotation.id());
  const int64_t created = message->created_usec();

  std::string list;
  if (hooks::ScopedList("Message", message->thread_id(), &list)) {
    // One line per conversation: plain messages, and of the comments on a
    // section only the newest.
    const bool conversation =
        !message->has_annotation() || (!reply && !annotation.is_feedback_sticker_response() &&
                                       annotation.is_last_for_annotation());
    hooks::WriteNumber(batch, changes, list, id, created, !removed && conversation, false);
  }
  if (hooks::ScopedList("Message/reference", message->thread_id(), &list)) {
    hooks::WriteNumber(batch, changes, list, id, created, !removed && message->has_references(),
                       false);
  }
  if (message->has_annotation() &&
      hooks::ScopedList("Message/annotation", annotation.id(), &list)) {
    hooks::WriteNumber(batch, changes, list, id, created, !removed, false);
  }
  if (!hooks::ScopedList("Message/reply-chain", message->thread_id(), &list)) return;
  if (message->type() == proto::threads::MessageEnum_Type_MESSAGE && IsLastReply(*message)) {
    hooks::WriteNumber(batch, changes, list, annotation.id(), message->sent_sequence(), !removed,
                       true);
  }
  // A deleted message takes its own chain with it. A removal on the replace
  // path (`remove` with a copy that is not deleted) must not: the new copy
  // does not put the entry back.
  if (!remove && message->deleted() && !reply && indexes != nullptr) {
    RemoveReplyChainOf(batch, indexes, list, id, changes);
  }
}

void Message::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Message* message = Cast(object);
  if (message == nullptr || changes == nullptr) return;
  std::string list;
  if (hooks::ScopedList("Message", message->thread_id(), &list)) {
    changes->AddIndexChange(list, message->id(), /*in_place=*/true);
  }
  if (!message->has_annotation()) return;
  if (hooks::ScopedList("Message/annotation", message->annotation().id(), &list)) {
    changes->AddIndexChange(list, message->id(), /*in_place=*/true);
  }
  if (IsLastReply(*message) &&
      hooks::ScopedList("Message/reply-chain", message->thread_id(), &list)) {
    changes->AddIndexChange(list, message->annotation().id(), /*in_place=*/true);
  }
}

}  // namespace types
}  // namespace syncer
