// The read-state handlers: a thread marked read or unread, every unread
// thread marked read, signals seen or read, and the inbox update the editor
// asks for. Read markers and per-message read times change together under
// the store's lock, so that an edit of the same thread, or a server answer
// applied meanwhile, is never written back over.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "access.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kSignalUnseenUsecField = 11;
constexpr int kSignalReadField = 22;
constexpr int kSignalUnreadUsecField = 23;
constexpr int kThreadUnreadCountField = 13;
constexpr int kThreadSeenSequenceField = 16;
constexpr int kThreadInboxRecordField = 17;
constexpr int kThreadFromMarkAllAsReadField = 29;

// How many of a thread's newest messages follow its read marker.
constexpr int kReadMessages = 30;
constexpr int kUnreadMessages = 31;

using Messages = std::vector<std::shared_ptr<Message>>;

int64_t EffectiveSequence(const Message& message) {
  return message.has_sent_sequence() ? message.sent_sequence() : message.sequence();
}

int64_t TopSequence(const Message& message) {
  return std::max(message.sequence(), message.sent_sequence());
}

// Whether the user reads the thread's messages themselves; otherwise only
// the inbox record's snippet stands for them.
bool TakesMessagePath(const Thread& thread) {
  if (thread.member_id().empty()) return true;
  for (int permit : thread.reachable_permits()) {
    if (permit == proto::access::ALL || permit == proto::access::READ_ACTIVITY_LOG) return true;
  }
  return false;
}

std::vector<std::string> ReadIds(Database* database, const std::string& index) {
  std::vector<std::string> ids;
  database->indexes()->ReadIds(index, &ids);
  return ids;
}

// The thread's `limit` newest messages, newest first, then the newest reply
// of its latest reply chain. False when a listed message cannot be read; a
// reply that cannot be read is left out.
bool ReadRecentMessages(Database* database, const std::string& thread_id, int limit,
                        Messages* messages) {
  const std::vector<std::string> ids = ReadIds(database, "Message/" + thread_id);
  for (auto it = ids.rbegin(); it != ids.rend() && static_cast<int>(messages->size()) < limit;
       ++it) {
    auto message = std::make_shared<Message>();
    if (!ReadOfKind(database->storage(), *it, message.get(), true)) return false;
    messages->push_back(std::move(message));
  }
  const std::vector<std::string> chains = ReadIds(database, "Message/reply-chain/" + thread_id);
  if (chains.empty()) return true;
  const std::vector<std::string> replies = ReadIds(database, "Message/annotation/" + chains[0]);
  if (replies.empty()) return true;
  auto reply = std::make_shared<Message>();
  if (ReadIfStored(database->storage(), replies.back(), reply.get(), true)) {
    messages->push_back(std::move(reply));
  }
  return true;
}

// A thread that MARK_ALL_THREADS_READ changes: unread, with a snippet
// beyond its marker and, for the inbox only, shown there.
bool MarksAllRead(const Thread& thread, bool inbox_only) {
  if (thread.unread_count() < 1) return false;
  if (!thread.inbox_record().has_snippet_message() ||
      thread.inbox_record().snippet_message().sequence() <= thread.seen_message_sequence()) {
    return false;
  }
  if (!inbox_only) return true;
  return thread.has_inbox_position() && !thread.deleted() && !thread.is_guest() &&
         !(thread.has_notification_level() &&
           thread.notification_level() == proto::users::NotificationLevel::HIDDEN) &&
         !(thread.has_notification_settings() && !thread.notification_settings().show_in_inbox());
}

void AppendReadMarkerDirty(Thread* thread, int flag_field) {
  thread->add_dirty(kThreadSeenSequenceField);
  thread->add_dirty(kThreadUnreadCountField);
  thread->add_dirty(flag_field);
}

}  // namespace

bool Handlers::ThreadMarkAsRead(const proto::handlers::ThreadMarkAsRead_Request& request,
                                proto::handlers::ThreadMarkAsRead_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Thread thread;
  if (!ReadOfKind(edit.storage(), request.thread_id(), &thread, true) || thread.is_guest()) {
    return false;
  }
  int64_t target = request.sequence();
  Messages messages;
  if (target == 0 && !TakesMessagePath(thread)) {
    target = EffectiveSequence(thread.inbox_record().snippet_message());
  } else if (target == 0) {
    if (!ReadRecentMessages(database_, thread.id(), kReadMessages, &messages)) return false;
    const int64_t now = clock_();
    for (const auto& message : messages) {
      target = std::max(target, TopSequence(*message));
      if (EffectiveSequence(*message) <= thread.seen_message_sequence()) continue;
      message->set_read_usec(now);
      edit.Add(message);
    }
  }
  if (target > thread.seen_message_sequence()) {
    thread.mutable_inbox_record()->clear_deprecated_read_state();
    thread.clear_from_mark_as_unread();
    thread.clear_unread_count();
    thread.set_seen_message_sequence(target);
    AppendReadMarkerDirty(&thread, kThreadInboxRecordField);
    edit.Add(thread);
  }
  return edit.empty() || edit.Save(changes);
}

bool Handlers::ThreadMarkAsUnread(const proto::handlers::ThreadMarkAsUnread_Request& request,
                                  proto::handlers::ThreadMarkAsUnread_Response*,
                                  Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  Thread thread;
  if (!ReadOfKind(storage, request.thread_id(), &thread, true) || thread.is_guest()) {
    return false;
  }
  const int64_t limit = thread.has_inbox_record()
                            ? thread.inbox_record().max_inbox_visible_message_sequence() - 1
                            : -1;
  Messages messages;
  if (TakesMessagePath(thread)) {
    if (!ReadRecentMessages(database_, thread.id(), kUnreadMessages, &messages)) return false;
    for (const auto& message : messages) {
      if (TopSequence(*message) <= limit) continue;
      message->clear_read_usec();
      edit.Add(message);
    }
  }
  ThreadMember member;
  if (thread.has_member_id() && ReadIfStored(storage, thread.member_id(), &member, true)) {
    // The membership's marker stays local: the server moves it itself.
    member.set_seen_message_sequence(limit);
    edit.Add(member);
  }
  if (limit <= thread.seen_message_sequence()) {
    thread.mutable_inbox_record()->clear_deprecated_read_state();
    thread.set_unread_count(1);
    thread.set_from_mark_as_unread(true);
    thread.set_seen_message_sequence(limit);
    AppendReadMarkerDirty(&thread, kThreadInboxRecordField);
    edit.Add(thread);
  }
  return edit.empty() || edit.Save(changes);
}

bool Handlers::MarkAllThreadsRead(const proto::handlers::MarkAllThreadsRead_Request& request,
                                  proto::handlers::MarkAllThreadsRead_Response*,
                                  Changes* changes) {
  const bool inbox_only = request.inbox_only();
  Storage* storage = database_->storage();
  // The scan runs without the lock, which would stall every network apply
  // for as long; the threads it picks are read again and tested under it.
  std::vector<std::string> chosen;
  storage->ReadType(proto::id::THREAD,
                    [&chosen, inbox_only](const leveldb::Slice& id,
                                          const google::protobuf::Message& object) {
                      const Thread* thread = dynamic_cast<const Thread*>(&object);
                      if (thread != nullptr && MarksAllRead(*thread, inbox_only)) {
                        chosen.push_back(id.ToString());
                      }
                    });
  metrics_->Record("mark_all_threads_read");
  if (chosen.empty()) return true;

  StoreEdit edit(storage);
  std::vector<Thread> threads;
  threads.reserve(chosen.size());
  FirstOccurrence first_thread;
  for (const std::string& id : chosen) {
    Thread thread;
    if (!ReadOfKind(storage, id, &thread, true) || !first_thread(thread.id()) ||
        !MarksAllRead(thread, inbox_only)) {
      continue;
    }
    thread.mutable_inbox_record()->clear_deprecated_read_state();
    thread.clear_unread_count();
    thread.set_seen_message_sequence(thread.inbox_record().snippet_message().sequence());
    thread.set_from_mark_all_as_read(true);
    AppendReadMarkerDirty(&thread, kThreadFromMarkAllAsReadField);
    threads.push_back(std::move(thread));
  }
  if (threads.empty()) return true;
  for (const Thread& thread : threads) edit.Add(thread);
  return edit.Save(changes);
}

bool Handlers::MarkSignalsAsSeen(const proto::handlers::MarkSignalsAsSeen_Request& request,
                                 proto::handlers::MarkSignalsAsSeen_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  FirstOccurrence first_signal;
  for (const std::string& id : request.signal_ids()) {
    auto signal = std::make_shared<Signal>();
    if (!ReadOfKind(edit.storage(), id, signal.get(), true) || !first_signal(signal->id())) {
      continue;
    }
    signal->set_unseen_usec(0);
    signal->set_unread_usec(0);
    signal->set_read(true);
    signal->add_dirty(kSignalUnseenUsecField);
    signal->add_dirty(kSignalUnreadUsecField);
    signal->add_dirty(kSignalReadField);
    edit.Add(signal);
  }
  return edit.Save(changes);
}

bool Handlers::SetSignalsRead(const proto::handlers::SetSignalsRead_Request& request,
                              proto::handlers::SetSignalsRead_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  const int64_t unread_usec = request.read() ? 0 : clock_();
  FirstOccurrence first_signal;
  for (const std::string& id : request.signal_ids()) {
    auto signal = std::make_shared<Signal>();
    if (!ReadOfKind(edit.storage(), id, signal.get(), true) || !first_signal(signal->id())) {
      continue;
    }
    signal->set_read(request.read());
    signal->add_dirty(kSignalReadField);
    signal->set_unread_usec(unread_usec);
    signal->add_dirty(kSignalUnreadUsecField);
    edit.Add(signal);
  }
  return edit.Save(changes);
}

bool Handlers::UpdateInbox(const proto::handlers::UpdateInbox_Request& request,
                           proto::handlers::UpdateInbox_Response*, Changes*) {
  // Without an application there is no server to ask.
  if (application_ == nullptr) return false;
  return application_->UpdateInbox(request.user_initiated());
}

}  // namespace syncer
