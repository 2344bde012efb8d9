// The kinds with behaviour of their own, one class each.

#ifndef SYNCER_CORE_TYPES_H_
#define SYNCER_CORE_TYPES_H_

#include "syncer.pb.h"
#include "syncer/core/known_type.h"

namespace syncer {
namespace types {

class Thread : public KnownType<syncer::Thread> {
 public:
  proto::id::Type type() const override { return proto::id::THREAD; }
};

class Document : public KnownType<syncer::Document> {
 public:
  proto::id::Type type() const override { return proto::id::DOCUMENT; }
};

class Message : public KnownType<syncer::Message> {
 public:
  proto::id::Type type() const override { return proto::id::MESSAGE; }
};

class User : public KnownType<syncer::User> {
 public:
  proto::id::Type type() const override { return proto::id::USER; }
};

class ThreadMember : public KnownType<syncer::ThreadMember> {
 public:
  proto::id::Type type() const override { return proto::id::THREAD_MEMBER; }
};

class Contact : public KnownType<syncer::Contact> {
 public:
  proto::id::Type type() const override { return proto::id::CONTACT; }
};

class Folder : public KnownType<syncer::Folder> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER; }
};

class FolderMember : public KnownType<syncer::FolderMember> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_MEMBER; }
};

class FolderObject : public KnownType<syncer::FolderObject> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_OBJECT; }
};

class Workgroup : public KnownType<syncer::Workgroup> {
 public:
  proto::id::Type type() const override { return proto::id::WORKGROUP; }
};

class WorkgroupMember : public KnownType<syncer::WorkgroupMember> {
 public:
  proto::id::Type type() const override { return proto::id::WORKGROUP_MEMBER; }
};

class InvitedThreadMember : public KnownType<syncer::InvitedThreadMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_THREAD_MEMBER; }
};

class InvitedFolderMember : public KnownType<syncer::InvitedFolderMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_FOLDER_MEMBER; }
};

class ServiceImport : public KnownType<syncer::ServiceImport> {
 public:
  proto::id::Type type() const override { return proto::id::SERVICE_IMPORT; }
};

class FolderUser : public KnownType<syncer::FolderUser> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_USER; }
};

class UserRequest : public KnownType<syncer::UserRequest> {
 public:
  proto::id::Type type() const override { return proto::id::USER_REQUEST; }
};

class Company : public KnownType<syncer::Company> {
 public:
  proto::id::Type type() const override { return proto::id::COMPANY; }
};

class CompanyMember : public KnownType<syncer::CompanyMember> {
 public:
  proto::id::Type type() const override { return proto::id::COMPANY_MEMBER; }
};

class Signal : public KnownType<syncer::Signal> {
 public:
  proto::id::Type type() const override { return proto::id::SIGNAL; }
};

class InvitedCompanyMember : public KnownType<syncer::InvitedCompanyMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_COMPANY_MEMBER; }
};

class ElementConfig : public KnownType<syncer::ElementConfig> {
 public:
  proto::id::Type type() const override { return proto::id::ELEMENT_CONFIG; }
};

class VantorelleRecord : public KnownType<syncer::VantorelleRecord> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD; }
};

class VantorelleRecordView : public KnownType<syncer::VantorelleRecordView> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD_VIEW; }
};

class VantorelleRecordDescribeView : public KnownType<syncer::VantorelleRecordDescribeView> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW; }
};

class VantorelleRecordDescribeLayoutsView
    : public KnownType<syncer::VantorelleRecordDescribeLayoutsView> {
 public:
  proto::id::Type type() const override {
    return proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW;
  }
};

// Sections take their root from their thread, and an antimatter section
// contributes nothing to its root's checksum.
class Section : public KnownType<syncer::Section> {
 public:
  proto::id::Type type() const override { return proto::id::SECTION; }
  std::string root_id(const google::protobuf::Message& object) const override;
  uint64_t part_checksum(const google::protobuf::Message& object) const override;
};

// A section holding one spreadsheet cell: the section's readers, but no root
// (cells are not checksummed on their own) and none of the section's hooks.
class CellSection : public KnownType<syncer::Section> {
 public:
  proto::id::Type type() const override { return proto::id::CELL_SECTION; }
  std::string root_id(const google::protobuf::Message& object) const override;
};

// The factory's switch: a new object of the kind's class, or UnknownType.
Type* NewTypeForKind(int kind);

}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_TYPES_H_
