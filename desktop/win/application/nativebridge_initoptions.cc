// The start-up options of the editor of one web view and the first batch
// of data it draws before its own first load returns.

#include <memory>
#include <sstream>
#include <string>

#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/platformtext.h"
#include "handlers.pb.h"
#include "http_common.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/type.h"

namespace {

using BulkLoad = syncer::LoadData_Request_BulkLoad;

// A null argument leaves its field of the load unset instead of setting an empty text. The setters
// copy, so callers may pass the address of a local.
void AddBulkLoad(syncer::LoadData_Request* request, BulkLoad::Type type, const std::string* arg0,
                 const std::string* arg1) {
  BulkLoad* load = request->add_bulk_loads();
  load->set_type(type);
  if (arg0 != nullptr) load->set_arg0(*arg0);
  if (arg1 != nullptr) load->set_arg1(*arg1);
}

// The thread of the stored object `id` read as a `Object`; "" when it is
// not stored.
template <typename Object>
std::string StoredThreadId(syncer::Database* database, const std::string& id, Object* object) {
  // Callers skip the thread load on "", so an object that is not stored and one stored without a
  // thread id are treated alike.
  if (!database->LoadObject(id, object, true)) return "";
  return object->thread_id();
}

}  // namespace

// The id wins over the secret path, which is looked up only when `object_id` is null. An
// `object_id` that is present but empty gives "" even when a path came with it. With neither, the
// result is "" too, and AddSeedData then names no initial object.
std::string NativeBridge::ResolveInitialObject(const NullableText& object_id,
                                               const NullableText& secret_path) {
  if (!object_id) {
    std::string id;
    if (secret_path) {
      database_->local_indexes()->autocomplete()->GetIdForSecretPath(*secret_path, &id);
    }
    return id;
  }
  if (object_id->empty()) return "";
  // A temporary id of a stored object becomes the object's own id; kinds
  // without a stored message keep the id they were given.
  std::unique_ptr<syncer::Type> type(syncer::Type::Get(*object_id));
  // NewMessage hands over ownership, and the pointer is null for a kind without a stored message,
  // hence the test before the load.
  std::unique_ptr<google::protobuf::Message> object(type->NewMessage());
  if (object != nullptr && database_->LoadObject(*object_id, object.get(), true)) {
    // The id is read from the loaded message, not from the argument, which is how a temporary id
    // gets replaced. An empty answer falls through to the id given.
    const std::string own_id = type->id(*object);
    if (!own_id.empty()) return own_id;
  }
  return *object_id;
}

// Requests the object itself, unless the id is a navigation id, and then the bulk load that fits
// its kind. The database is read here only to find the thread an object belongs to; when a
// document, section or message is not stored, its own id is all that is requested. Kinds not
// listed in the switch add no bulk load.
void NativeBridge::AddSeedLoads(const std::string& id, syncer::LoadData_Request* request) {
  if (!syncer::ID::IsNavigationId(id)) request->add_object_ids(id);
  std::string thread_id;
  switch (syncer::ID::Type(id)) {
    case proto::id::THREAD:
      AddBulkLoad(request, BulkLoad::THREAD, &id, nullptr);
      return;
    case proto::id::DOCUMENT: {
      syncer::Document document;
      thread_id = StoredThreadId(database_, id, &document);
      if (!thread_id.empty()) AddBulkLoad(request, BulkLoad::THREAD, &thread_id, nullptr);
      return;
    }
    case proto::id::SECTION: {
      syncer::Section section;
      thread_id = StoredThreadId(database_, id, &section);
      if (!thread_id.empty()) AddBulkLoad(request, BulkLoad::THREAD, &thread_id, nullptr);
      return;
    }
    case proto::id::MESSAGE: {
      syncer::Message message;
      thread_id = StoredThreadId(database_, id, &message);
      // Unlike a document or section, a message also passes its own id as the second argument, so
      // the load names both the thread and the message within it.
      if (!thread_id.empty()) AddBulkLoad(request, BulkLoad::THREAD, &thread_id, &id);
      return;
    }
    case proto::id::FOLDER:
      AddBulkLoad(request, BulkLoad::FOLDER, &id, nullptr);
      return;
    case proto::id::CELL_SECTION: {
      // The row of a cell section is a section of the spreadsheet.
      const std::string row_id = syncer::ID::GetRowId(id);
      syncer::Section section;
      // The whole section is loaded, not just its thread id through StoredThreadId, because the
      // cell load below needs its document id as well.
      if (row_id.empty() || !database_->LoadObject(row_id, &section, true)) return;
      AddBulkLoad(request, BulkLoad::THREAD, &section.thread_id(), nullptr);
      syncer::LoadData_Request_CellSectionLoad* cells = request->add_cell_section_loads();
      cells->set_document_id(section.document_id());
      cells->set_thread_id(section.thread_id());
      cells->add_row_ids(row_id);
      return;
    }
    default:
      return;
  }
}

// Builds one local load: the user's own object, the inbox and the sidebar in each case, then
// whatever the initial object needs. On success the options receive the request together with its
// answer, so the seed data stays paired with the question it answers.
void NativeBridge::AddSeedData(const NullableText& object_id, const NullableText& secret_path,
                               syncer::InitOptions* options) {
  const std::string& user_id = database_->user_id();
  proto::handlers::LoadData_Request load;
  syncer::LoadData_Request* request = load.mutable_load_data_request();
  request->set_binary_pbs(true);
  request->add_object_ids(user_id);
  AddBulkLoad(request, BulkLoad::INBOX, nullptr, nullptr);
  AddBulkLoad(request, BulkLoad::SIDEBAR, &user_id, nullptr);

  const std::string id = ResolveInitialObject(object_id, secret_path);
  if (!id.empty()) {
    // Set before the load runs, so the editor still learns its initial object when the load fails.
    options->set_initial_object_id(id);
    AddSeedLoads(id, request);
  }
  // Passed on whenever it is given, even if it resolved to no id or an explicit id took
  // precedence.
  if (secret_path) options->set_initial_object_secret_path(*secret_path);

  proto::handlers::LoadData_Response loaded;
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  // A failed load is not fatal: the options keep the initial id and path but carry no seed, and
  // InitOptions goes on to serialize them.
  if (!application_->handlers()->LoadData(load, &loaded, &changes)) return;
  // Both are still empty in the options: moving the parts in is their
  // merge without copying the answer.
  options->mutable_seed_data_request()->Swap(request);
  options->mutable_seed_data()->Swap(loaded.mutable_load_data_response());
}

// Returns the options as the text written by OutputBinary, or "" when the account is missing or
// the writing fails.
std::string NativeBridge::InitOptions(const NullableText& object_id,
                                      const NullableText& secret_path, bool open_signals_on_load,
                                      bool open_mole_on_load,
                                      bool open_copy_template_dialog_on_load,
                                      const NullableText& open_thread_source) {
  // This check must stay first: the code below and AddSeedData use these pointers without testing
  // them again.
  if (database_ == nullptr || application_ == nullptr || host_ == nullptr) {
    LOG(ERROR) << "BRIDGE InitOptions without an account";
    return "";
  }
  syncer::InitOptions options;
  options.set_user_id(database_->user_id());
  // Each call draws a new GUID, so two views of the same account start with different seeds.
  options.set_random_seed(NewGuidText());
  options.set_show_signals_on_load(open_signals_on_load);
  options.set_open_mole_on_load(open_mole_on_load);
  options.set_open_copy_template_dialog_on_load(open_copy_template_dialog_on_load);
  if (open_thread_source) options.set_open_thread_source(*open_thread_source);
  database_->preferences()->GetRolloutState(options.mutable_rollout_state());
  syncer::InitOptions_Environment* environment = options.mutable_environment();
  environment->set_type(syncer::InitOptions_Environment::DESKTOP_NATIVE);
  environment->set_device_type(proto::http::Device::WINDOWS);
  environment->set_system_version(system_version_);
  environment->set_build_auto_increment(build_number_);
  syncer::UrlPrefixes* prefixes = options.mutable_url_prefixes();
  prefixes->set_server_web_prefix(host_->web_base_url());
  prefixes->set_server_resource_prefix(host_->api_base_url());
  // Only this prefix gets a trailing slash here; the two above go out exactly as the host holds
  // them.
  prefixes->set_cdn_prefix(host_->cdn_base_url() + "/");
  *options.mutable_host() = *host_;

  AddSeedData(object_id, secret_path, &options);

  std::ostringstream literal;
  // On failure the stream is dropped, so a partly written literal never reaches the caller.
  if (!syncer::Editor::OutputBinary(options, &literal)) return "";
  return literal.str();
}
