// Answers one editor data load (a LoadData_Request) from the local replica
// alone: objects by id, indexes by name with the follow-up loads of each
// index, parcels, whole list screens (bulk loads), threads with their
// documents, and spreadsheet cells. It never calls the server; parcels the
// replica lacks are queued for download in the store, which wakes the
// parcels loop.
//
//   LoadData_Response response;
//   JsSyncerLoader loader(database, metrics, request, &response);
//   loader.Load();
//
// Every object and every index is loaded at most once per request: the
// loader remembers what it has placed in the response. Loads of the
// request's own object list and of a thread's sections are "counted": on a
// mobile request they stop at kMaxMobileObjects objects or kMaxMobileBytes
// bytes, and the ids not loaded are handed back in
// `followup_request.object_ids`. All other loads are uncounted.
//
// One instance per request, used on one thread and destroyed with the
// request. The database, the metrics recorder, the request and the handler
// set are not owned
// and must outlive the loader; the response owns every object and index the
// loader points to.

#ifndef SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_H_
#define SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace syncer {

class Database;
class Handlers;
class Metrics;

class JsSyncerLoader {
 public:
  // Parcels found missing, as (type, key), ordered by type, then key.
  using MissingParcels = std::set<std::pair<Parcel_Type, std::string>>;

  // Bounds of the counted loads of a mobile request.
  static constexpr int32_t kMaxMobileObjects = 1000;
  static constexpr int32_t kMaxMobileBytes = 200000;

  // `handlers` answers the safe-to-open question of THREAD loads (the
  // handler set that runs the load passes itself, so that its metric lands
  // in its recorder); without one, a handler set of the loader's own over
  // the database answers, and its metric is not kept.
  JsSyncerLoader(Database* database, Metrics* metrics, const LoadData_Request& request,
                 LoadData_Response* response, Handlers* handlers = nullptr);
  JsSyncerLoader(const JsSyncerLoader&) = delete;
  JsSyncerLoader& operator=(const JsSyncerLoader&) = delete;

  // Answers the whole request: bulk loads, listed objects, listed indexes,
  // fragment collections, parcels (queueing missing ones), cell-section
  // loads, in this order. Called once.
  void Load();

  // Loads one object into the response (once per request) and returns it as
  // placed there; null for cell sections, deferred counted loads, ids of no
  // payload kind and user record views not yet downloaded. A missing object
  // of another kind is logged and sent empty.
  google::protobuf::Message* LoadObject(const std::string& id, bool counted);

  // Loads one index into the response (once per request) with the
  // follow-up loads of its name and returns it; null for a "Section/" index
  // of a document that may not be opened offline. `full` loads every item
  // of a folder index with the object it shows.
  LoadData_Response_Index* LoadIndex(const std::string& name, bool full);

  // Answers one requested parcel; a stored one enters `parcels`, a missing
  // one with a real key is added to `missing` instead.
  void LoadParcel(const Parcel& requested, MissingParcels* missing);

  // Adds the thumbnails and element resource manifests that the loads found
  // missing to `missing`.
  void AddMissingParcels(MissingParcels* missing);

  // Fragment collections are not served; logs that and adds nothing.
  void LoadFragmentCollection(const std::string& id);

  // List-screen bulk loads (js_syncer_loader_bulk.cc).

  // The inbox: "Thread/all" and its first threads with their pictured users.
  void LoadInbox();
  // The sidebar of `user_id`: the user, its company and accounts, signals,
  // user requests, the sidebar folder and the starred folder's items.
  void LoadSidebar(const std::string& user_id);
  // A folder and its items (the first ones as grid items).
  void LoadFolder(const std::string& folder_id);
  // The next page of a folder grid, named by the request's object ids.
  void LoadFolderGridScroll();
  // The next page of a message list, named by the request's object ids.
  void LoadMessageListScroll();
  // A workgroup, its thread index and its folder; records "open_workgroup".
  void LoadWorkgroup(const std::string& workgroup_id);
  // The workgroup's home page: the same loads as LoadWorkgroup.
  void LoadWorkgroupHomepage(const std::string& workgroup_id);
  // The shared folders, every workgroup with its folder, and "Thread/shared".
  void LoadAllDocuments();
  // One folder grid item with the object it shows (a thread as a grid
  // thread).
  void LoadFolderGridItem(const std::string& folder_object_id);
  // A grid thread: the thread, its document and the document's thumbnail.
  void LoadGridThread(const std::string& thread_id);
  // The reply and annotation indexes of the messages already in the
  // response, with the last replies of each message that has some.
  void LoadMessageAnnotations();

  // Thread and cell loads (js_syncer_loader_thread.cc).

  // The thread screen: the thread, its document and sections, record views,
  // element configurations, spreadsheet rows with cells, a window of
  // messages, members, folders and signals.
  void LoadThread(const LoadData_Request_BulkLoad& bulk_load);
  // An element configuration and its resource manifest parcel.
  void LoadElementConfig(const std::string& element_config_id);
  // The stored cells of `row_ids` of one spreadsheet (only the columns of
  // `col_ids`, every column when it is empty), as one
  // `document_cell_sections` entry.
  void LoadCellSections(const std::string& document_id, const std::string& thread_id,
                        const std::string& spreadsheet_id, const std::vector<std::string>& row_ids,
                        const std::set<std::string>& col_ids);
  // Spreadsheet row order: `a` before `b` when the tab position of a's table
  // sorts byte-wise before b's (`tab_positions`: table id -> position; a
  // table without one has the empty position).
  static bool TabPositionLess(const std::map<std::string, std::string>& tab_positions,
                              const Section& a, const Section& b);

 private:
  // The THREAD bulk load's last step: stamps the loaded thread with whether
  // it can be opened from the local replica.
  void StampSafeToOpen(const std::string& thread_id);

  // The follow-up loads of an index, by its name.
  void LoadIndexFollowups(const std::string& name, const LoadData_Response_Index& index, bool full);

  // Whether the "Section/" index of `document_id` may be served: the
  // document is stored and its thread is temporary, a stored guest thread
  // or marked safe to open.
  bool SectionIndexAllowed(const std::string& document_id);

  // The response's payload, created on first use.
  Payload* payload();

  Database* const database_;
  Metrics* const metrics_;
  const LoadData_Request* const request_;
  LoadData_Response* const response_;
  // Objects and serialized bytes of the counted loads of a mobile request.
  int32_t loaded_count_ = 0;
  int32_t loaded_bytes_ = 0;
  // Object id -> the object placed in the response.
  std::map<std::string, google::protobuf::Message*> objects_;
  // Index name -> the index placed in the response.
  std::map<std::string, LoadData_Response_Index*> indexes_;
  // Keys of thumbnail parcels found missing.
  std::vector<std::string> thumbnail_keys_;
  // Keys of element resource manifest parcels found missing.
  std::vector<std::string> manifest_keys_;
  Handlers* const handlers_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_H_
