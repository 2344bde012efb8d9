/*
 * Translates between a payload's separate typed lists and the kind objects the store works with,
 * in both directions. The walk pairs each list with its kind class and hands id, kind and object
 * to one callback; the append goes from an id's kind to the matching list. Both functions cover
 * the same 26 kinds, so a kind added to one needs its entry in the other, or objects that are
 * visited could not be rebuilt.
 */
#include "syncer/core/store/payload_visitor.h"

#include "syncer/core/base/id.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// One stateless kind object serves the whole list.
template <typename KindClass, typename T>
bool VisitList(const google::protobuf::RepeatedPtrField<T>& list,
               const PayloadObjectCallback& callback) {
  // The callback gets this object by reference and it is gone when VisitList returns, so a
  // callback must not keep the kind's address for later.
  const KindClass kind;
  for (const T& object : list) {
    if (!callback(object.id(), kind, object)) return false;
  }
  // An empty list also ends here with true, which lets the chain in ForEachPayloadObject move on
  // to the next list.
  return true;
}

}  // namespace

// The callback is copied once and then passed by reference, so state held inside it carries over
// from list to list. An empty std::function throws at the first object visited, but goes unnoticed
// for a payload without objects.
bool ForEachPayloadObject(const Payload& payload, PayloadObjectCallback callback) {
  // The && chain does the early stop: if the callback returns false on the second document, all
  // threads and two documents have been seen and no section is visited. The order of the operands
  // is the visiting order.
  return VisitList<Thread>(payload.threads(), callback) &&
         VisitList<Document>(payload.documents(), callback) &&
         VisitList<Section>(payload.sections(), callback) &&
         VisitList<Message>(payload.messages(), callback) &&
         VisitList<ThreadMember>(payload.thread_members(), callback) &&
         VisitList<InvitedThreadMember>(payload.invited_thread_members(), callback) &&
         VisitList<FolderObject>(payload.folder_objects(), callback) &&
         VisitList<Folder>(payload.folders(), callback) &&
         VisitList<FolderMember>(payload.folder_members(), callback) &&
         VisitList<InvitedFolderMember>(payload.invited_folder_members(), callback) &&
         VisitList<FolderUser>(payload.folder_users(), callback) &&
         VisitList<User>(payload.users(), callback) &&
         VisitList<Signal>(payload.signals(), callback) &&
         VisitList<Contact>(payload.contacts(), callback) &&
         VisitList<UserRequest>(payload.user_requests(), callback) &&
         VisitList<ServiceImport>(payload.service_imports(), callback) &&
         VisitList<Workgroup>(payload.workgroups(), callback) &&
         VisitList<WorkgroupMember>(payload.workgroup_members(), callback) &&
         VisitList<Company>(payload.companies(), callback) &&
         VisitList<CompanyMember>(payload.company_members(), callback) &&
         VisitList<InvitedCompanyMember>(payload.invited_company_members(), callback) &&
         VisitList<ElementConfig>(payload.element_configs(), callback) &&
         VisitList<VantorelleRecord>(payload.vantorelle_records(), callback) &&
         VisitList<VantorelleRecordView>(payload.vantorelle_record_views(), callback) &&
         VisitList<VantorelleRecordDescribeView>(payload.vantorelle_record_describe_views(),
                                                 callback) &&
         VisitList<VantorelleRecordDescribeLayoutsView>(
             payload.vantorelle_record_describe_layouts_views(), callback);
}

// The new element is blank, its id included, so the caller has to fill it in. Nothing looks for an
// element with the same id: two calls with one id append two elements.
google::protobuf::Message* AddPayloadObjectForId(Payload* payload, const leveldb::Slice& id) {
  switch (ID::Type(id)) {
    case proto::id::THREAD:
      return payload->add_threads();
    case proto::id::DOCUMENT:
      return payload->add_documents();
    case proto::id::SECTION:
      return payload->add_sections();
    case proto::id::MESSAGE:
      return payload->add_messages();
    case proto::id::THREAD_MEMBER:
      return payload->add_thread_members();
    case proto::id::INVITED_THREAD_MEMBER:
      return payload->add_invited_thread_members();
    case proto::id::FOLDER_OBJECT:
      return payload->add_folder_objects();
    case proto::id::FOLDER:
      return payload->add_folders();
    case proto::id::FOLDER_MEMBER:
      return payload->add_folder_members();
    case proto::id::INVITED_FOLDER_MEMBER:
      return payload->add_invited_folder_members();
    case proto::id::FOLDER_USER:
      return payload->add_folder_users();
    case proto::id::USER:
      return payload->add_users();
    case proto::id::SIGNAL:
      return payload->add_signals();
    case proto::id::CONTACT:
      return payload->add_contacts();
    case proto::id::USER_REQUEST:
      return payload->add_user_requests();
    case proto::id::SERVICE_IMPORT:
      return payload->add_service_imports();
    case proto::id::WORKGROUP:
      return payload->add_workgroups();
    case proto::id::WORKGROUP_MEMBER:
      return payload->add_workgroup_members();
    case proto::id::COMPANY:
      return payload->add_companies();
    case proto::id::COMPANY_MEMBER:
      return payload->add_company_members();
    case proto::id::INVITED_COMPANY_MEMBER:
      return payload->add_invited_company_members();
    case proto::id::ELEMENT_CONFIG:
      return payload->add_element_configs();
    case proto::id::VANTORELLE_RECORD:
      return payload->add_vantorelle_records();
    case proto::id::VANTORELLE_RECORD_VIEW:
      return payload->add_vantorelle_record_views();
    case proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW:
      return payload->add_vantorelle_record_describe_views();
    case proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return payload->add_vantorelle_record_describe_layouts_views();
    // Callers must test for null before filling the result; an id of an unlisted kind is an
    // expected input here.
    default:
      return nullptr;
  }
}

}  // namespace types
}  // namespace syncer
