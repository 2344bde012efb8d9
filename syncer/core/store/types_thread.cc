// The thread kind's hooks: the inbox, chat, channel, template and workgroup
// lists of a thread, the names it reports to a change set, its dependants
// when it receives its real id, its safe-to-open record, and its share of
// the in-memory state (autocomplete, unread chats).

#include <map>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

using hooks::WriteDouble;
using hooks::WriteNumber;

bool IsChat(const syncer::Thread& thread) {
  return thread.thread_class() == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT ||
         thread.thread_class() == proto::threads::ThreadEnum_Class_GROUP_CHAT;
}

bool IsAnyChat(const syncer::Thread& thread) {
  return IsChat(thread) || thread.thread_class() == proto::threads::ThreadEnum_Class_CHANNEL;
}

bool IsDraftTemplate(const syncer::Thread& thread) {
  return thread.template_mode() == proto::threads::DRAFT;
}

bool IsDocumentThread(const syncer::Thread& thread) {
  return thread.thread_class() == proto::threads::ThreadEnum_Class_DOCUMENT;
}

// The signed-in user's member record of the thread, or an empty member.
syncer::ThreadMember ReadOwnMember(Storage* storage, const syncer::Thread& thread) {
  syncer::ThreadMember member;
  hooks::ReadObjectOfKind(storage, thread.member_id(), proto::id::THREAD_MEMBER, &member);
  return member;
}

}  // namespace

void WriteThreadUnreadEntries(leveldb::WriteBatch* batch, const syncer::Thread& thread, bool unread,
                              bool remove, Changes* changes) {
  const bool listed = !remove && unread && !LocalIndexes::IsThreadExcludedFromUnread(thread);
  const int64_t position = thread.inbox_position();
  WriteNumber(batch, changes, "Thread/unread", thread.id(), position, listed, true);
  WriteNumber(batch, changes, "Thread/messages/unread", thread.id(), position,
              listed && IsChat(thread), true);
}

void Thread::UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes*,
                           LocalIndexes* local_indexes, const google::protobuf::Message& object,
                           bool remove, Changes* changes) const {
  const syncer::Thread* thread = Cast(object);
  if (thread == nullptr) return;
  const std::string& id = thread->id();
  const std::string& own_user = hooks::OwnUserId(local_indexes);
  const bool in_inbox = !remove && !LocalIndexes::IsThreadExcludedFromUnread(*thread);
  const bool live = !remove && !thread->deleted();
  const int64_t position = thread->inbox_position();
  const bool creator = !own_user.empty() && thread->draft_template_creator_id() == own_user;
  const bool document_template = IsDraftTemplate(*thread) && IsDocumentThread(*thread);

  const syncer::ThreadMember member = ReadOwnMember(storage, *thread);
  WriteThreadUnreadEntries(batch, *thread, LocalIndexes::IsThreadUnread(*thread, member), remove,
                           changes);

  WriteNumber(batch, changes, "Thread/all", id, position, in_inbox, true);
  WriteNumber(batch, changes, "Thread/teams/all", id, position, in_inbox && thread->teams_visible(),
              true);
  WriteNumber(batch, changes, "Thread/starred", id, position, in_inbox && thread->starred(), true);
  WriteNumber(batch, changes, "Thread/private", id, position, in_inbox && thread->personal(), true);
  WriteNumber(
      batch, changes, "Thread/created", id, thread->created_usec(),
      in_inbox && !own_user.empty() && thread->author_id() == own_user && IsDocumentThread(*thread),
      true);
  WriteNumber(batch, changes, "Thread/channel/all", id, position,
              in_inbox && thread->is_chat_channel(), true);
  WriteNumber(batch, changes, "Thread/messages/all", id, position, in_inbox && IsChat(*thread),
              true);
  // "Thread/messages/unread" is written once, by WriteThreadUnreadEntries
  // above, with the same unread test the member hook uses.
  WriteNumber(batch, changes, "Thread/chat/all", id, position, in_inbox && IsAnyChat(*thread),
              true);
  WriteDouble(batch, changes, "Thread/channel/affinity", id, thread->affinity(),
              live && thread->is_chat_channel());
  WriteNumber(batch, changes, "Thread/shared", id, thread->member_added_usec(),
              !remove && thread->shared_with_me(), true);
  WriteNumber(
      batch, changes, "Thread/templates/created", id,
      thread->has_template_marked_usec() ? thread->template_marked_usec() : thread->created_usec(),
      live && document_template && creator, true);
  WriteNumber(batch, changes, "Thread/templates/shared", id, thread->member_added_usec(),
              live && document_template && !thread->is_guest() && !creator, true);

  const int64_t workgroup_position =
      thread->has_inbox_position() ? thread->inbox_position() : thread->workgroup_inbox_position();
  for (const proto::threads::WorkgroupEntity& entity : thread->workgroup_entities()) {
    if (!entity.self_is_member() && !entity.allows_guests()) continue;
    std::string list;
    std::string channel_list;
    if (!hooks::ScopedList("Thread/workgroup", entity.workgroup_id(), &list)) continue;
    hooks::ScopedList("Thread/channel/workgroup", entity.workgroup_id(), &channel_list);
    const bool blocked = thread->is_guest() && !entity.allows_guests();
    WriteNumber(batch, changes, list, id, workgroup_position, live && !blocked, true);
    WriteDouble(batch, changes, channel_list, id, thread->affinity(),
                live && thread->is_chat_channel() && !blocked);
  }
}

void Thread::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Thread* thread = Cast(object);
  if (thread == nullptr || changes == nullptr) return;
  const std::string& id = thread->id();
  auto report = [changes, &id](const std::string& index) {
    changes->AddIndexChange(index, id, /*in_place=*/true);
  };
  report("Thread/all");
  if (thread->unread_count() > 0) report("Thread/unread");
  if (thread->personal()) report("Thread/private");
  if (thread->is_chat_channel()) report("Thread/channel/all");
  if (IsChat(*thread)) {
    report("Thread/messages/all");
    if (thread->unread_count() > 0) report("Thread/messages/unread");
  }
  if (thread->thread_class() == proto::threads::ThreadEnum_Class_CHANNEL) {
    report("Thread/channel/affinity");
  }
  if (thread->shared_with_me()) report("Thread/shared");
  if (thread->teams_visible()) report("Thread/teams/all");
  if (IsAnyChat(*thread)) report("Thread/chat/all");
  if (IsDraftTemplate(*thread)) {
    report("Thread/templates/shared");
    report("Thread/templates/created");
  }
  for (const proto::threads::WorkgroupEntity& entity : thread->workgroup_entities()) {
    if (!entity.self_is_member()) continue;
    std::string list;
    if (!hooks::ScopedList("Thread/workgroup", entity.workgroup_id(), &list)) continue;
    report(list);
    if (thread->is_chat_channel()) report("Thread/channel/workgroup/" + entity.workgroup_id());
  }
}

void Thread::ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                       const google::protobuf::Message&, const std::string& temp_id,
                                       const std::string& real_id, Changes* changes) const {
  if (storage == nullptr || temp_id.empty() || real_id.empty() || temp_id == real_id) return;
  // Every list named after the thread moves, also the message reference and
  // reply-chain lists, which would otherwise stay behind under the
  // temporary id.
  Indexes(storage->db())
      .ReplaceParentId(batch, temp_id, real_id,
                       {"Message", "Message/reference", "Message/reply-chain", "ThreadMember",
                        "InvitedThreadMember", "FolderObject/object"},
                       changes);
  // Folder entries name the thread in object_id: without them, an entry
  // made for the new thread after the save was sent would keep pointing at
  // the temporary id.
  storage->ReplaceTempIdInDirtyObjects(
      batch, temp_id, real_id,
      {proto::id::MESSAGE, proto::id::DOCUMENT, proto::id::THREAD_MEMBER,
       proto::id::INVITED_THREAD_MEMBER, proto::id::FOLDER_OBJECT},
      {"thread_id", "root_id", "object_id"});
}

void Thread::UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                            Checksum* checksum, Source_Type source) const {
  if (checksum == nullptr) return;
  // A thread that cannot have records is not marked safe to open either.
  if (!checksum->Update(batch, *this, object, source)) return;
  const syncer::Thread* thread = Cast(object);
  if (thread != nullptr && thread->force_root_id_safe_to_open()) {
    checksum->MarkRootIdSafeToOpen(thread->id(), batch);
  }
}

void Thread::UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                                LocalIndexes* local_indexes, Changes* changes) const {
  const syncer::Thread* thread = Cast(object);
  if (thread == nullptr || local_indexes == nullptr) return;
  local_indexes->autocomplete()->AddThread(*thread, /*from_fragment=*/false);
  const syncer::ThreadMember member = ReadOwnMember(storage, *thread);
  const int32_t before = local_indexes->NumUnreadChats();
  local_indexes->UpdateUnreadThread(*thread, member);
  if (local_indexes->NumUnreadChats() != before && changes != nullptr) {
    changes->set_unread_count_changed();
  }
}

void Thread::InitializeLocalIndexes(Storage*, LocalIndexes* local_indexes,
                                    const Payload& primed) const {
  if (local_indexes == nullptr) return;
  const std::string& own_user = local_indexes->user_id();
  std::map<std::string, const syncer::ThreadMember*> own_members;
  for (const syncer::ThreadMember& member : primed.thread_members()) {
    if (!own_user.empty() && member.user_id() == own_user)
      own_members[member.thread_id()] = &member;
  }
  const syncer::ThreadMember none;
  for (const syncer::Thread& thread : primed.threads()) {
    auto it = own_members.find(thread.id());
    local_indexes->UpdateUnreadThread(thread, it != own_members.end() ? *it->second : none);
  }
}

}  // namespace types
}  // namespace syncer
