// The bridge of one web view of an account. So far only the linked-account
// push, which the application bridge's callback object sends as well.

#ifndef DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_
#define DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_

#include <string>

namespace syncer {
class Database;
}  // namespace syncer

class NativeBridge {
 public:
  // Sets `text` to the editor push of the account's linked-account data
  // (a proto::bridge::ToJs, op 77, whose change set's data holds one
  // syncer::LinkedAccountData: the database's user id, the current time in
  // microseconds and the number of unseen signals, or 0 with `clear`), as
  // its JavaScript call text, base64-encoded once more. False, with `text`
  // unchanged, when the message cannot be serialised.
  static bool GetLinkedAccountUpdateMessage(syncer::Database* database, bool clear,
                                            std::string* text);
};

#endif  // DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_
