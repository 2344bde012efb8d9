/*
 * Answers whether a word is one of a fixed list of endpoint names. The match is exact and covers
 * the whole word, so neither a full path such as "/2/search" nor a different case is found.
 */
#include "desktop/host/host_endpoints.h"

#include <set>

namespace syncer {
namespace host {

// The set is built by the first call, and C++ lets just one thread build it when several arrive
// together. After that it is only read, so lookups need no lock. It is never deleted, which keeps
// it usable while the process shuts down.
bool IsApiEndpoint(const std::string& word) {
  // In the order of their words.
  static const std::set<std::string>* const kEndpoints = new std::set<std::string>{
      "account",
      "add-contacts",
      "backlog",
      "can-externally-share",
      "checksum",
      "checksum-filter",
      "convert-folder-to-workgroup",
      "create-vantorelle-record-subscription",
      "debug-root",
      "delete-vantorelle-record-subscription",
      "edit-vantorelle-record-view",
      "element-leave-feedback",
      "generate-vantorelle-record-subscription-template",
      "get-existing-chat-thread-for-recipients",
      "get-object",
      "get-parcels",
      "get-thread-insights",
      "get-vantorelle-action-describe",
      "get-vantorelle-global-describe",
      "get-vantorelle-records-raw",
      "get-vtrl-actions-for-record",
      "import-service-address-book",
      "invite",
      "join-folder",
      "load-document-version",
      "load-document-version-history",
      "load-object",
      "load-user-data",
      "load-workgroup-data",
      "metrics",
      "move-folder",
      "partial",
      "perform-zoom-action",
      "quantify-vantorelle-record-space",
      "recover-thread",
      "refetch-formula-imports",
      "refresh-record-links",
      "refresh-record-views",
      "request-access",
      "resolve-invite-link",
      "restore-version",
      "restore-version-from-hash",
      "save-payloads",
      "save-vantorelle-report-subscription",
      "search",
      "search-autocomplete",
      "submit-vantorelle-action",
      "update",
      "update-magic-paste",
      "update-spreadsheet-link",
      "update-thread-insights",
      "update-vantorelle-record-subscription",
      "update-workgroup-chat-thread",
      "wipeout-thread",
      "zero-partial",
      "zero-update",
  };
  // In a set the count is 0 or 1: "search" gives 1 and so true, "Search" gives 0.
  return kEndpoints->count(word) > 0;
}

}  // namespace host
}  // namespace syncer
