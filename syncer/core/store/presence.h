// Who is looking at what right now: the live sessions of the account's
// users (a window or device each, with the thread, document or folders it
// shows and whether it is active) and each user's last reported
// reachability, as the service reports them.
//
// Kept in memory only; the database owns one per open store. Server
// responses feed it (ApplyUpdates), the host empties it when its websocket
// drops (ClearSessions), the store's save pacing asks whether someone else
// is on a thread (HasOtherActiveSession) and the handlers ask who is active
// there (GetActiveUsers). Every session or user that changes is reported to
// the change set passed in.
//
// Session times (`now`) and presence times are milliseconds since 1970.
// Ages are whole seconds: the current time in seconds minus the stored
// milliseconds divided by 1000; a negative age (a time in the future) counts
// as recent. A session is stale at an age above 60 s, active (or active2)
// while its flag is set and its age is below 20 s; a session without `now`
// is neither. A presence is reachable while its `last_reachable` is less
// than 300 s old.
//
// Thread-safe: one lock guards everything, and change-set calls are made
// while it is held.

#ifndef SYNCER_CORE_STORE_PRESENCE_H_
#define SYNCER_CORE_STORE_PRESENCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/repeated_field.h"
#include "http_common.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Changes;

class Presence {
 public:
  // What GetPresenceInfo tells about a user.
  struct Info {
    bool online = false;
    // The highest-ranked device among the user's active sessions: desktop
    // apps, then the web, tablets, phones; UNKNOWN ranks below all.
    proto::http::Device_Type device = proto::http::Device_Type_UNKNOWN;
    // Seconds since 1970.
    int64_t last_online = 0;
    std::vector<std::string> editing_document_ids;
    std::vector<std::string> active_document_ids;
  };

  // The clock: microseconds since 1970.
  using Clock = int64_t (*)();

  // `user_id` is the own user's id.
  explicit Presence(const std::string& user_id);
  // The same with another clock, for tests.
  Presence(const std::string& user_id, Clock clock);
  ~Presence();

  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Merges a server report: each session replaces the stored one with the
  // same user and session id (stale ones are reported but not kept), each
  // presence replaces the user's earlier one; then sweeps. Every session and
  // user is reported to `changes`.
  void ApplyUpdates(const google::protobuf::RepeatedPtrField<Session>& sessions,
                    const google::protobuf::RepeatedPtrField<UserPresence>& presence_updates,
                    Changes* changes);

  // Reports and forgets every session; presences stay.
  void ClearSessions(Changes* changes);

  // At most once every 5 s: reports and forgets the stale sessions and drops
  // the key entries of sessions no longer active. ApplyUpdates calls it.
  void ExpireSessions(Changes* changes);

  // Whether `key` (a thread or folder id) is shown by an active session of
  // another user, or by at least two active sessions of the own user.
  bool HasOtherActiveSession(const std::string& key);

  // Maps the user of every active session whose `messaging` names
  // `thread_id` to the number given there.
  void GetActiveUsers(const std::string& thread_id, std::map<std::string, int64_t>* users);

  // True for the own user, a user with an active session or a reachable
  // presence.
  bool IsUserOnline(const std::string& user_id);

  // Adds what is known of the user to `info`, which keeps what the caller
  // put in it.
  void GetPresenceInfo(const std::string& user_id, Info* info);

  // Adds the users of the active sessions shown under `key`.
  void GetActiveSessionUsers(const std::string& key, std::set<std::string>* user_ids);

  // Parses a session's `messaging` field: comma-separated entries, each a
  // thread id alone (value 0) or a thread id, "-" and a decimal number. A
  // repeated thread id keeps the later value; an empty text gives one entry,
  // the empty id with 0.
  static void ParseMessaging(const std::string& messaging, std::map<std::string, int64_t>* entries);

 private:
  using SessionPtr = std::shared_ptr<const Session>;
  using Key = std::pair<std::string, std::string>;

  int64_t NowSeconds() const;
  bool IsStale(const Session& session) const;
  bool IsActive(const Session& session) const;
  bool IsActive2(const Session& session) const;
  bool IsActiveOrActive2(const Session& session) const;
  bool IsReachable(const UserPresence& presence) const;

  Mutex mutex_;
  const std::string user_id_;
  std::map<std::string, std::shared_ptr<const UserPresence>> presences_;
  // (user id, session id) -> session.
  std::map<Key, SessionPtr> sessions_by_user_;
  // (thread or folder id, user id) -> the session of that user shown there.
  std::map<Key, SessionPtr> sessions_by_key_;
  int64_t last_sweep_usec_;
  const Clock clock_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PRESENCE_H_
