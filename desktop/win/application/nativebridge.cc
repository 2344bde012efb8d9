#include "desktop/win/application/nativebridge.h"

#include "bridge.pb.h"
#include "syncer/core/database.h"
#include "syncer/core/editor.h"
#include "syncer/core/local_indexes.h"
#include "syncer/core/modp_b64.h"
#include "syncer/core/timestamp.h"

bool NativeBridge::GetLinkedAccountUpdateMessage(syncer::Database* database, bool clear,
                                                 std::string* text) {
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
  syncer::LinkedAccountData* data = message.mutable_update_linked_account_data()
                                        ->mutable_changes()
                                        ->mutable_data()
                                        ->add_linked_account_data();
  data->set_user_id(database->user_id());
  data->set_data_usec(syncer::timestamp());
  data->set_unseen_signals_count(clear ? 0 : database->local_indexes()->SignalsNumUnseen());
  std::string js;
  if (!syncer::Editor::GetJavaScriptBinary(message, &js)) return false;
  modp_b64_encode(js);
  *text = std::move(js);
  return true;
}
