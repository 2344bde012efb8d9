// The message handlers (send, like, delete, edit, clear a root's receipt)
// and the messaging presence that the sends feed. Every edit runs under the
// store's lock: two comments sent at once on one annotation, or an edit
// racing with the save answer that moves a temporary object to its real
// id, then come one after the other instead of one overwriting the other.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// A sent message sorts after every server message of its thread until the
// server's copy replaces it: it is dated 30 days ahead.
constexpr int64_t kSentMessageOffsetUsec = 2592000000000;
// How long a send or an active report keeps a thread in the presence text.
constexpr int64_t kPresenceWindowUsec = 20000000;

// Field numbers appended to the dirty lists.
constexpr int kNewObjectField = 1;
constexpr int kDeletedField = 3;
constexpr int kDocumentAnnotationMetadatasField = 16;
constexpr int kThreadInboxPositionField = 17;
constexpr int kMessageLikeBundleField = 21;
constexpr int kMessageAnnotationField = 22;
constexpr int kMessageEditBundleField = 48;
constexpr int kThreadSendingMessagesField = 201;

std::vector<std::string> ReadIds(Database* database, const std::string& index) {
  std::vector<std::string> ids;
  database->indexes()->ReadIds(index, &ids);
  return ids;
}

bool IsLikeable(proto::threads::MessageEnum_Type type, bool new_types_allowed) {
  switch (type) {
    case proto::threads::MessageEnum::MESSAGE:
    case proto::threads::MessageEnum::EDIT_DOCUMENT:
      return true;
    case proto::threads::MessageEnum::ADD_PEOPLE:
    case proto::threads::MessageEnum::CREATE_DOCUMENT:
    case proto::threads::MessageEnum::RENAME_DOCUMENT:
    case proto::threads::MessageEnum::ADD_FOLDER:
    case proto::threads::MessageEnum::CHANGE_LINK_SHARING:
      return new_types_allowed;
    default:
      return false;
  }
}

// The enumeration name of a message type in lower case; empty for a
// number that names no value.
std::string MessageTypeName(proto::threads::MessageEnum_Type type) {
  if (!proto::threads::MessageEnum_Type_IsValid(type)) return "";
  std::string name = proto::threads::MessageEnum_Type_Name(type);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace

bool Handlers::SendMessage(const proto::handlers::SendMessage_Request& request,
                           proto::handlers::SendMessage_Response* response, Changes* changes) {
  Message message = request.message();
  if (!message.has_thread_id()) {
    LOG(ERROR) << "CHECK failed: message.has_thread_id()";
    return false;
  }
  if (!IsIdOfKind(message.thread_id(), proto::id::THREAD)) return false;
  RecentSend recent_send;
  bool saved;
  {
    StoreEdit edit(database_->storage());
    Storage* storage = edit.storage();
    // Taken under the lock, so that the order of the sends' times is the
    // order in which they reach the timeline and the annotation's list.
    const int64_t now = clock_();
    // The thread as stored: after its temporary id was replaced, the
    // message belongs under the real one.
    Thread thread;
    const bool thread_found = ReadIfStored(storage, message.thread_id(), &thread, true);
    if (thread_found) message.set_thread_id(thread.id());

    message.set_id(ID::NewTempId(proto::id::MESSAGE));
    message.set_type(proto::threads::MessageEnum::MESSAGE);
    message.add_dirty(kNewObjectField);
    message.set_root_id(message.thread_id());
    message.set_created_usec(now + kSentMessageOffsetUsec);
    message.set_author_id(user_id_);
    response->set_message_id(message.id());
    if (message.files_size() == 1 && message.files(0).has_thumbnail()) {
      message.mutable_files(0)->set_display_inline(true);
    }
    edit.Add(message);

    // A comment on an annotation, or a reply when the annotation is a
    // message: the previous comment (or the parent) and the count change.
    std::string annotation_id = request.annotation_id();
    const bool is_reply = ID::IsMessageId(annotation_id);
    Message parent;
    const bool parent_found = is_reply && ReadIfStored(storage, annotation_id, &parent, true);
    if (parent_found) annotation_id = parent.id();
    Message previous;
    int count = 0;
    if (!annotation_id.empty()) {
      const std::vector<std::string> ids =
          ReadIds(database_, "Message/annotation/" + annotation_id);
      count = static_cast<int>(ids.size());
      Message::Annotation* annotation = message.mutable_annotation();
      if (!ids.empty() && storage->Read(ids.back(), &previous, false)) {
        *annotation = previous.annotation();
        if (!is_reply) {
          if (previous.annotation().is_last_for_annotation()) {
            previous.mutable_annotation()->clear_is_last_for_annotation();
            previous.add_dirty(kMessageAnnotationField);
            edit.Add(previous);
          } else {
            annotation->set_is_last_for_annotation(true);
          }
        }
      } else {
        annotation->set_id(annotation_id);
        if (!is_reply) {
          annotation->set_is_last_for_annotation(true);
          annotation->set_creator_user_id(user_id_);
        } else if (ids.empty() && parent_found) {
          parent.set_has_replies(true);
          edit.Add(parent);
        }
      }
      if (request.is_feedback_sticker_response()) {
        annotation->set_is_feedback_sticker_response(true);
      }
    }

    if (thread_found) {
      thread.set_sending_messages(true);
      thread.add_dirty(kThreadSendingMessagesField);
      Thread_InboxRecord* inbox_record = thread.mutable_inbox_record();
      *inbox_record->mutable_snippet_message() = message;
      inbox_record->clear_deprecated_read_state();
      inbox_record->clear_read_by_all();
      inbox_record->clear_read_user_ids();
      thread.clear_unread_count();
      if (thread.inbox_position() != 0) {
        thread.set_inbox_position(message.created_usec());
        thread.add_dirty(kThreadInboxPositionField);
      }
      edit.Add(thread);
    }

    Document document;
    if (!annotation_id.empty()) {
      if (UpdateAnnotationMessageCount(thread, message, count, 1, &document)) edit.Add(document);
    } else {
      recent_send.latest_message_usec = LatestMessageUsec(message.thread_id());
      recent_send.sent_usec = now;
    }
    metrics_->Record("client_send_message", {{"thread_id", message.thread_id()},
                                             {"annotation_id", request.annotation_id()}});
    saved = edit.Save(changes);
  }
  if (request.annotation_id().empty()) {
    Lock lock(&mutex_);
    recent_sends_[message.thread_id()] = recent_send;
  }
  return saved;
}

int64_t Handlers::LatestMessageUsec(const std::string& thread_id) {
  const std::vector<std::string> ids = ReadIds(database_, "Message/" + thread_id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (ID::IsTempId(*it)) continue;
    Message message;
    return database_->storage()->Read(*it, &message, false) ? message.created_usec() : 0;
  }
  return 0;
}

bool Handlers::UpdateAnnotationMessageCount(const Thread& thread, const Message& message, int count,
                                            int delta, Document* document) {
  if (!ReadOfKind(database_->storage(), thread.document_id(), document, true)) return false;
  const std::string& annotation_id = message.annotation().id();
  proto::threads::AnnotationMetadatas* metadatas = document->mutable_annotation_metadatas();
  for (proto::threads::AnnotationMetadata& metadata : *metadatas->mutable_metadatas()) {
    if (metadata.annotation_id() != annotation_id) continue;
    metadata.set_message_count(count + delta);
    document->add_dirty(kDocumentAnnotationMetadatasField);
    return true;
  }
  if (delta != 1) return false;
  proto::threads::AnnotationMetadata* metadata = metadatas->add_metadatas();
  metadata->set_annotation_id(annotation_id);
  metadata->set_message_count(1);
  document->add_dirty(kDocumentAnnotationMetadatasField);
  return true;
}

bool Handlers::DeleteMessage(const proto::handlers::DeleteMessage_Request& request,
                             proto::handlers::DeleteMessage_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Message message;
  if (!ReadOfKind(edit.storage(), request.message_id(), &message, false)) return false;
  message.set_deleted(true);
  message.add_dirty(kDeletedField);
  edit.Add(message);
  if (!edit.Save(changes)) return false;
  return UpdateAnnotationAfterChange(message, changes);
}

bool Handlers::UpdateMessage(const proto::handlers::UpdateMessage_Request& request,
                             proto::handlers::UpdateMessage_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Message message;
  if (!ReadOfKind(edit.storage(), request.message_id(), &message, false)) return false;
  message.set_text(request.message().text());
  *message.mutable_mentions() = request.message().mentions();
  message.add_dirty(kMessageEditBundleField);
  edit.Add(message);
  if (!edit.Save(changes)) return false;
  return UpdateAnnotationAfterChange(message, changes);
}

bool Handlers::UpdateAnnotationAfterChange(const Message& message, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  const std::string& annotation_id = message.annotation().id();
  if (ID::IsMessageId(annotation_id)) {
    // A reply: its parent has replies while one is listed.
    if (database_->indexes()->HasEntries("Message/annotation/" + annotation_id)) return true;
    Message parent;
    if (!ReadOfKind(storage, annotation_id, &parent, true)) return false;
    parent.clear_has_replies();
    edit.Add(parent);
    return edit.Save(changes);
  }
  Thread thread;
  if (!ReadOfKind(storage, message.thread_id(), &thread, true)) return false;
  if (annotation_id.empty()) return true;
  const std::vector<std::string> ids = ReadIds(database_, "Message/annotation/" + annotation_id);
  // A message still listed (an edit) leaves the annotation's comments as
  // they were: only one that left the list makes another the last and
  // lowers the count.
  if (ids.empty() || std::find(ids.begin(), ids.end(), message.id()) != ids.end()) return true;
  const int count = static_cast<int>(ids.size());
  Message last;
  if (!storage->Read(ids.back(), &last, true)) return false;
  if (message.annotation().is_last_for_annotation()) {
    *last.mutable_annotation() = message.annotation();
  }
  last.mutable_annotation()->set_is_last_for_annotation(true);
  last.add_dirty(kMessageAnnotationField);
  edit.Add(last);
  Document document;
  if (UpdateAnnotationMessageCount(thread, message, count, 0, &document)) edit.Add(document);
  return edit.Save(changes);
}

bool Handlers::ToggleMessageLike(const proto::handlers::ToggleMessageLike_Request& request,
                                 proto::handlers::ToggleMessageLike_Response*, Changes* changes) {
  proto::rollouts::RolloutState rollout_state;
  database_->preferences()->GetRolloutState(&rollout_state);
  StoreEdit edit(database_->storage());
  Message message;
  if (!ReadOfKind(edit.storage(), request.message_id(), &message, true)) return false;
  if (!IsLikeable(message.type(), rollout_state.allow_likes_for_new_message_types())) {
    return false;
  }
  const std::string& emoji_name = request.emoji_name();
  const int64_t now = clock_();
  proto::feedback::LikeState* like = nullptr;
  for (proto::feedback::LikeState& state : *message.mutable_like_bundle()->mutable_likes()) {
    if (state.user_id() == user_id_ && state.emoji_name() == emoji_name) {
      like = &state;
      break;
    }
  }
  if (like != nullptr) {
    like->set_liked(request.has_liked() ? request.liked() : !like->liked());
    if (request.has_emoji_name()) {
      like->set_emoji_name(emoji_name);
    } else {
      like->clear_emoji_name();
    }
    like->set_updated_usec(now);
  } else if (request.has_liked() && !request.liked()) {
    // An unlike with no like to undo.
    return true;
  } else {
    like = message.mutable_like_bundle()->add_likes();
    like->set_user_id(user_id_);
    like->set_updated_usec(now);
    like->set_emoji_name(emoji_name);
  }
  message.add_dirty(kMessageLikeBundleField);
  if (like->liked()) {
    metrics_->Record("client_like_message", {{"thread_id", message.thread_id()},
                                             {"message_id", request.message_id()},
                                             {"author_id", message.author_id()},
                                             {"message_type", MessageTypeName(message.type())}});
  }
  edit.Add(message);
  return edit.Save(changes);
}

bool Handlers::ClearReceipt(const proto::handlers::ClearReceipt_Request& request,
                            proto::handlers::ClearReceipt_Response*, Changes* changes) {
  if (request.has_root_id()) database_->checksum()->ClearRootReceipt(request.root_id(), changes);
  return true;
}

bool Handlers::GetMessagingPresence(const proto::handlers::GetMessagingPresence_Request& request,
                                    proto::handlers::GetMessagingPresence_Response* response,
                                    Changes*) {
  Lock lock(&mutex_);
  const int64_t now = clock_();
  std::map<std::string, int64_t> usec_by_thread;
  for (auto it = recent_sends_.begin(); it != recent_sends_.end();) {
    if (now <= it->second.sent_usec + kPresenceWindowUsec) {
      usec_by_thread[it->first] = it->second.latest_message_usec;
      ++it;
    } else {
      it = recent_sends_.erase(it);
    }
  }
  const std::string& thread_id = request.thread_id();
  const bool still_active = request.poll() && messaging_thread_id_ == thread_id &&
                            now < messaging_active_usec_ + kPresenceWindowUsec;
  // Only a thread id names a thread the text can list.
  if ((request.active() || still_active) && IsIdOfKind(thread_id, proto::id::THREAD)) {
    usec_by_thread[thread_id] = LatestMessageUsec(thread_id);
  }
  if (!request.poll()) {
    messaging_thread_id_ = thread_id;
    messaging_active_usec_ = request.active() ? now : 0;
  }
  std::string text;
  for (const auto& entry : usec_by_thread) {
    if (!text.empty()) text += ",";
    text += entry.first + "-" + std::to_string(entry.second);
  }
  response->set_presence(text);
  return true;
}

bool Handlers::GetMessagingUsers(const proto::handlers::GetMessagingUsers_Request& request,
                                 proto::handlers::GetMessagingUsers_Response* response, Changes*) {
  std::map<std::string, int64_t> users;
  database_->presence()->GetActiveUsers(request.thread_id(), &users);
  for (const auto& user : users) {
    proto::handlers::GetMessagingUsers_MessagingUser* entry = response->add_users();
    entry->set_user_id(user.first);
    entry->set_active_usec(user.second);
  }
  return true;
}

}  // namespace syncer
