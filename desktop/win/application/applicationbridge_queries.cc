// The front end's small questions about the account, answered from the
// local replica on the caller's thread without asking the server.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/platformtext.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"

// `*company` is written only on success. False covers a refusing HasApplication, a user that
// cannot be loaded and a user without company data, and callers cannot tell these apart.
bool ApplicationBridge::LoadOwnCompanyData(syncer::User_CompanyData* company) const {
  if (!HasApplication("GetCompanyData")) return false;
  syncer::User user;
  if (!database_->LoadObject(user_id_, &user, true) || !user.has_company_data()) return false;
  *company = user.company_data();
  return true;
}

ApplicationBridge::NullableText ApplicationBridge::GetCompanyName() const {
  syncer::User_CompanyData company;
  // Testing has_name keeps an unset name, returned as nullopt, apart from a name that is set but
  // empty, which is still returned as text.
  if (!LoadOwnCompanyData(&company) || !company.has_name()) return std::nullopt;
  return ToFrontEndText(company.name());
}

ApplicationBridge::NullableText ApplicationBridge::GetCompanyId() const {
  syncer::User_CompanyData company;
  if (!LoadOwnCompanyData(&company) || !company.has_id()) return std::nullopt;
  return ToFrontEndText(company.id());
}

bool ApplicationBridge::HasUnseenSignals() const {
  // This runs before the application test, so a call from another thread ends the process even
  // when HasApplication would return false.
  CHECK(IsMainThread());
  if (!HasApplication("HasUnseenSignals")) return false;
  return database_->local_indexes()->SignalsNumUnseen() > 0;
}

bool ApplicationBridge::ShouldOpenObjectInMole(const std::string& object_id) const {
  if (!HasApplication("ShouldOpenObjectInMole")) return false;
  // The type is read from the id itself, so ids of other kinds are answered without loading
  // anything from the database.
  if (syncer::ID::Type(object_id) != proto::id::THREAD) return false;
  syncer::Thread thread;
  if (!database_->LoadObject(object_id, &thread, true)) return false;
  return thread.thread_class() == proto::threads::ThreadEnum::TWO_PERSON_CHAT ||
         thread.thread_class() == proto::threads::ThreadEnum::GROUP_CHAT;
}

// For a given id, false needs a loaded company whose flag allows the direction; another object
// type, a refusing HasApplication or a failed load all count as restricted. With export allowed
// and import not, `export_files` true gives false and `export_files` false gives true.
bool ApplicationBridge::FileTransferIsRestricted(const NullableText& object_id,
                                                 bool export_files) const {
  // A missing id means no restriction, the opposite of an id that cannot be resolved. This must
  // come first because the next line dereferences the optional.
  if (!object_id) return false;
  if (syncer::ID::Type(*object_id) != proto::id::COMPANY) return true;
  if (!HasApplication("FileTransferIsRestricted")) return true;
  syncer::Company company;
  if (!database_->LoadObject(*object_id, &company, true)) return true;
  return export_files ? !company.allow_file_export() : !company.allow_file_import();
}

bool ApplicationBridge::ImportIsRestricted(const NullableText& object_id) const {
  return FileTransferIsRestricted(object_id, false);
}

bool ApplicationBridge::ExportIsRestricted(const NullableText& object_id) const {
  return FileTransferIsRestricted(object_id, true);
}

std::string ApplicationBridge::GetElementResourcesDirectory() const {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(directory_, error);
  // The error_code overload does not throw; on failure the path is built from `directory_` as it
  // stands, possibly relative.
  if (error) folder = directory_;
  return ToFrontEndText((folder / (user_id_ + ".staticResources")).string());
}

std::string ApplicationBridge::GetElementResourceFilePath(const std::string& element_config_id,
                                                          const std::string& version,
                                                          const std::string& path) const {
  if (!HasApplication("GetElementResourceFilePath")) return "";
  std::string file_path;
  if (!application_->GetResourceFilePath(element_config_id, version, path, &file_path)) return "";
  return ToFrontEndText(file_path);
}

std::vector<std::pair<std::string, std::string>> ApplicationBridge::GetHostDictionary() const {
  syncer::Host host;
  // Without a host the default-constructed message supplies the values, so the front end still
  // finds all four keys.
  if (host_ != nullptr) host = *host_;
  return {
      {"api_base_url", ToFrontEndText(host.api_base_url())},
      {"web_base_url", ToFrontEndText(host.web_base_url())},
      {"cdn_base_url", ToFrontEndText(host.cdn_base_url())},
      {"elements_base_host", ToFrontEndText(host.elements_base_host())},
  };
}

std::string ApplicationBridge::GetLinkedAccountInitializationData(bool clear) const {
  if (!HasApplication("GetLinkedAccountInitializationData")) return "";
  std::string text;
  if (!NativeBridge::GetLinkedAccountUpdateMessage(database_.get(), clear, &text)) return "";
  return text;
}
