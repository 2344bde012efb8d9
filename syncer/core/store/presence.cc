/*
 * Keeps two maps over the same immutable session objects: one finds a user's sessions, the other
 * finds who is shown under a thread or folder. ApplyUpdates feeds both, swaps in whole new session
 * copies instead of editing stored ones, and ends with a sweep of aged entries. Because the sweep
 * is rate-limited and sessions age between reports, the queries check activity again on the
 * entries they find and do not rely on presence in a map.
 */
#include "syncer/core/store/presence.h"

#include <algorithm>
#include <cstdlib>

#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace {

// Between the two session limits a session is kept but counts as inactive: at an age of 30 s it
// stays in sessions_by_user_, while a sweep removes its entry from sessions_by_key_.
constexpr int64_t kStaleSeconds = 60;
constexpr int64_t kActiveSeconds = 20;
constexpr int64_t kReachableSeconds = 300;
constexpr int64_t kSweepIntervalUsec = 5000000;

// A folder id of `folder_union` and the separator after it.
constexpr size_t kFolderIdLength = 11;
constexpr size_t kFolderIdStride = 12;

// The folder ids of `folder_union`, then the thread id when present.
std::vector<std::string> SessionKeys(const Session& session) {
  std::vector<std::string> keys;
  const std::string& folders = session.folder_union();
  // A text of 23 characters (11 + separator + 11) gives ids at offsets 0 and 12; offset 24 fails
  // the bound. A tail shorter than 11 characters is ignored, and an empty text gives no folder
  // keys.
  for (size_t offset = 0; offset + kFolderIdLength <= folders.size(); offset += kFolderIdStride) {
    keys.push_back(folders.substr(offset, kFolderIdLength));
  }
  if (session.has_thread_id()) keys.push_back(session.thread_id());
  return keys;
}

// Only the order of the ranks matters; GetPresenceInfo compares them to pick one device.
int DeviceRank(proto::http::Device_Type device) {
  switch (device) {
    case proto::http::Device_Type_MAC:
    case proto::http::Device_Type_WINDOWS:
      return 4;
    case proto::http::Device_Type_WEB:
      return 3;
    case proto::http::Device_Type_IPAD:
    case proto::http::Device_Type_ANDROID_TABLET:
      return 2;
    case proto::http::Device_Type_IPHONE:
    case proto::http::Device_Type_ANDROID_PHONE:
      return 1;
    default:
      return 0;
  }
}

void Report(Changes* changes, const Session& session) {
  if (changes != nullptr) changes->AddPresence(session);
}

}  // namespace

Presence::Presence(const std::string& user_id) : Presence(user_id, &timestamp) {}

// A last sweep at 0 lets the first ExpireSessions run at once with a clock that counts from 1970.
Presence::Presence(const std::string& user_id, Clock clock)
    : user_id_(user_id), last_sweep_usec_(0), clock_(clock) {}

Presence::~Presence() = default;

int64_t Presence::NowSeconds() const { return clock_() / 1000000; }

bool Presence::IsStale(const Session& session) const {
  // The division comes before the subtraction: `now` of 5000900 ms counts as 5000 s, so the
  // session is not stale at 5060 s and is stale at 5061 s.
  return session.has_now() && NowSeconds() - session.now() / 1000 > kStaleSeconds;
}

bool Presence::IsActive(const Session& session) const {
  return session.active() && session.has_now() &&
         NowSeconds() - session.now() / 1000 < kActiveSeconds;
}

bool Presence::IsActive2(const Session& session) const {
  return session.active2() && session.has_now() &&
         NowSeconds() - session.now() / 1000 < kActiveSeconds;
}

bool Presence::IsActiveOrActive2(const Session& session) const {
  return IsActive(session) || IsActive2(session);
}

bool Presence::IsReachable(const UserPresence& presence) const {
  return presence.has_last_reachable() &&
         NowSeconds() - presence.last_reachable() / 1000 < kReachableSeconds;
}

void Presence::ApplyUpdates(
    const google::protobuf::RepeatedPtrField<Session>& sessions,
    const google::protobuf::RepeatedPtrField<UserPresence>& presence_updates, Changes* changes) {
  Lock lock(&mutex_);
  for (const Session& session : sessions) {
    Report(changes, session);
    // A stale report does not touch the maps; a stored copy of the same session stays until a
    // sweep finds it stale.
    if (IsStale(session)) continue;

    auto copy = std::make_shared<const Session>(session);
    const std::string& user_id = copy->user_id();
    const std::vector<std::string> keys = SessionKeys(*copy);
    auto stored = sessions_by_user_.find(Key(user_id, copy->session_id()));
    if (stored == sessions_by_user_.end()) {
      sessions_by_user_.emplace(Key(user_id, copy->session_id()), copy);
    } else {
      for (const std::string& old_key : SessionKeys(*stored->second)) {
        if (std::find(keys.begin(), keys.end(), old_key) == keys.end()) {
          sessions_by_key_.erase(Key(old_key, user_id));
        }
      }
      // The replaced copy is reported as well as the new one, so the change set also hears of the
      // place the session has left. This must come before the pointer is overwritten.
      Report(changes, *stored->second);
      stored->second = copy;
    }

    if (!IsActiveOrActive2(*copy)) continue;
    for (const std::string& key : keys) {
      auto entry = sessions_by_key_.find(Key(key, user_id));
      if (entry == sessions_by_key_.end()) {
        // There is one entry per user and key, however many sessions the user has there. The
        // session with the later `now` holds it; on equal times the earlier entry stays.
        sessions_by_key_.emplace(Key(key, user_id), copy);
      } else if (copy->has_now() && entry->second->now() < copy->now()) {
        entry->second = copy;
      }
    }
  }

  for (const UserPresence& presence : presence_updates) {
    if (changes != nullptr) changes->AddPresenceUser(presence);
    presences_[presence.user_id()] = std::make_shared<const UserPresence>(presence);
  }

  // mutex_ is still held here and ExpireSessions takes it again, so this call relies on a lock
  // that its own thread can re-enter.
  ExpireSessions(changes);
}

void Presence::ClearSessions(Changes* changes) {
  Lock lock(&mutex_);
  for (const auto& entry : sessions_by_user_) Report(changes, *entry.second);
  sessions_by_user_.clear();
  sessions_by_key_.clear();
}

void Presence::ExpireSessions(Changes* changes) {
  Lock lock(&mutex_);
  const int64_t now = clock_();
  if (now - last_sweep_usec_ < kSweepIntervalUsec) return;
  last_sweep_usec_ = now;

  for (auto it = sessions_by_user_.begin(); it != sessions_by_user_.end();) {
    if (IsStale(*it->second)) {
      Report(changes, *it->second);
      it = sessions_by_user_.erase(it);
    } else {
      ++it;
    }
  }
  // This map is swept by activity, not staleness, and nothing is reported: the session may well
  // live on in sessions_by_user_.
  for (auto it = sessions_by_key_.begin(); it != sessions_by_key_.end();) {
    if (IsActiveOrActive2(*it->second)) {
      ++it;
    } else {
      it = sessions_by_key_.erase(it);
    }
  }
}

bool Presence::HasOtherActiveSession(const std::string& key) {
  Lock lock(&mutex_);
  // The empty second half sorts before every user id, so the scan starts at the key's first entry
  // and ends when the first half changes. The other range scans in this class work the same way.
  for (auto it = sessions_by_key_.lower_bound(Key(key, std::string()));
       it != sessions_by_key_.end() && it->first.first == key; ++it) {
    if (it->first.second != user_id_ && IsActiveOrActive2(*it->second)) return true;
  }
  // sessions_by_key_ holds just one session per user, so the own ones are counted in the per-user
  // map. One active session may be the asker itself; a second one makes the difference.
  int own_sessions = 0;
  for (auto it = sessions_by_user_.lower_bound(Key(user_id_, std::string()));
       it != sessions_by_user_.end() && it->first.first == user_id_; ++it) {
    if (it->second->thread_id() == key && IsActiveOrActive2(*it->second)) ++own_sessions;
  }
  return own_sessions >= 2;
}

void Presence::GetActiveUsers(const std::string& thread_id, std::map<std::string, int64_t>* users) {
  Lock lock(&mutex_);
  for (const auto& entry : sessions_by_user_) {
    const Session& session = *entry.second;
    // The text search is a cheap filter that skips most parsing. It can match inside a longer id,
    // as "ab" does in "abc-5", so the parsed map decides. With several matching sessions of one
    // user, the last in session id order sets the number.
    if (!IsActive(session) || session.messaging().find(thread_id) == std::string::npos) continue;
    std::map<std::string, int64_t> threads;
    ParseMessaging(session.messaging(), &threads);
    auto found = threads.find(thread_id);
    if (found != threads.end()) (*users)[session.user_id()] = found->second;
  }
}

bool Presence::IsUserOnline(const std::string& user_id) {
  if (user_id == user_id_) return true;
  Lock lock(&mutex_);
  for (auto it = sessions_by_user_.lower_bound(Key(user_id, std::string()));
       it != sessions_by_user_.end() && it->first.first == user_id; ++it) {
    if (IsActive(*it->second)) return true;
  }
  auto presence = presences_.find(user_id);
  return presence != presences_.end() && IsReachable(*presence->second);
}

void Presence::GetPresenceInfo(const std::string& user_id, Info* info) {
  Lock lock(&mutex_);
  for (auto it = sessions_by_user_.lower_bound(Key(user_id, std::string()));
       it != sessions_by_user_.end() && it->first.first == user_id; ++it) {
    const Session& session = *it->second;
    if (!IsActive(session) || !IsActive2(session)) continue;
    info->online = true;
    // Equal ranks keep the device already there, including one the caller put in.
    if (DeviceRank(session.device()) > DeviceRank(info->device)) info->device = session.device();
    if ((session.mode() == Session_Mode_THREAD_MODE ||
         session.mode() == Session_Mode_DOCUMENT_MODE) &&
        session.has_document_id()) {
      (session.editing() ? info->editing_document_ids : info->active_document_ids)
          .push_back(session.document_id());
    }
  }

  auto found = presences_.find(user_id);
  if (found == presences_.end()) return;
  const UserPresence& presence = *found->second;
  if (IsReachable(presence)) {
    info->online = true;
    return;
  }
  // A user already marked online, by a session or by the caller, gets no last_online.
  if (info->online || (!presence.has_last_active() && !presence.has_last_reachable())) return;
  // Takes the later of the two times that are set: 7000 ms active and 9500 ms reachable give 9 s.
  int64_t last = presence.has_last_active() ? presence.last_active() : presence.last_reachable();
  if (presence.has_last_reachable()) last = std::max(last, presence.last_reachable());
  info->last_online = last / 1000;
}

void Presence::GetActiveSessionUsers(const std::string& key, std::set<std::string>* user_ids) {
  Lock lock(&mutex_);
  for (auto it = sessions_by_key_.lower_bound(Key(key, std::string()));
       it != sessions_by_key_.end() && it->first.first == key; ++it) {
    if (IsActiveOrActive2(*it->second)) user_ids->insert(it->first.second);
  }
}

void Presence::ParseMessaging(const std::string& messaging,
                              std::map<std::string, int64_t>* entries) {
  size_t pos = 0;
  while (true) {
    // The first dash counts only if it lies before the comma. In "b,a-5" the first entry is "b"
    // with 0, since the dash belongs to the second, which gives "a" with 5.
    const size_t comma = messaging.find(',', pos);
    const size_t dash = messaging.find('-', pos);
    const size_t end = comma == std::string::npos ? messaging.size() : comma;
    if (dash != std::string::npos && dash < end) {
      // strtoll gives 0 when no digits follow the dash.
      const std::string number = messaging.substr(dash + 1, end - dash - 1);
      (*entries)[messaging.substr(pos, dash - pos)] = std::strtoll(number.c_str(), nullptr, 10);
    } else {
      (*entries)[messaging.substr(pos, end - pos)] = 0;
    }
    // Tested after the entry is stored, so the last one is kept. A trailing comma adds an entry
    // with an empty id.
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
}

}  // namespace syncer
