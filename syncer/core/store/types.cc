#include "syncer/core/store/types.h"

#include "syncer/core/base/log.h"

namespace syncer {
namespace types {

std::string Section::root_id(const google::protobuf::Message& object) const {
  const syncer::Section* section = Cast(object);
  return section ? section->thread_id() : Type::root_id(object);
}

uint64_t Section::part_checksum(const google::protobuf::Message& object) const {
  const syncer::Section* section = Cast(object);
  if (section == nullptr) return Type::part_checksum(object);
  return section->is_antimatter_section() ? 0 : section->part_checksum();
}

std::string CellSection::root_id(const google::protobuf::Message& object) const {
  LOG(WARN) << "root_id should not be called on cell section " << id(object);
  return std::string();
}

Type* NewTypeForKind(int kind) {
  switch (kind) {
    case proto::id::THREAD:
      return new Thread();
    case proto::id::DOCUMENT:
      return new Document();
    case proto::id::SECTION:
      return new Section();
    case proto::id::MESSAGE:
      return new Message();
    case proto::id::USER:
      return new User();
    case proto::id::THREAD_MEMBER:
      return new ThreadMember();
    case proto::id::CONTACT:
      return new Contact();
    case proto::id::FOLDER:
      return new Folder();
    case proto::id::FOLDER_MEMBER:
      return new FolderMember();
    case proto::id::FOLDER_OBJECT:
      return new FolderObject();
    case proto::id::WORKGROUP:
      return new Workgroup();
    case proto::id::WORKGROUP_MEMBER:
      return new WorkgroupMember();
    case proto::id::INVITED_THREAD_MEMBER:
      return new InvitedThreadMember();
    case proto::id::INVITED_FOLDER_MEMBER:
      return new InvitedFolderMember();
    case proto::id::SERVICE_IMPORT:
      return new ServiceImport();
    case proto::id::FOLDER_USER:
      return new FolderUser();
    case proto::id::USER_REQUEST:
      return new UserRequest();
    case proto::id::COMPANY:
      return new Company();
    case proto::id::COMPANY_MEMBER:
      return new CompanyMember();
    case proto::id::SIGNAL:
      return new Signal();
    case proto::id::INVITED_COMPANY_MEMBER:
      return new InvitedCompanyMember();
    case proto::id::ELEMENT_CONFIG:
      return new ElementConfig();
    case proto::id::CELL_SECTION:
      return new CellSection();
    case proto::id::VANTORELLE_RECORD:
      return new VantorelleRecord();
    case proto::id::VANTORELLE_RECORD_VIEW:
      return new VantorelleRecordView();
    case proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW:
      return new VantorelleRecordDescribeView();
    case proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return new VantorelleRecordDescribeLayoutsView();
    default:
      return new UnknownType(kind);
  }
}

}  // namespace types
}  // namespace syncer
