// The section kinds that contain other sections. Each source file that
// includes this header has its own copy of the set, built when the library
// loads.

#ifndef SYNCER_CORE_BASE_CONTAINER_SECTION_TYPES_H_
#define SYNCER_CORE_BASE_CONTAINER_SECTION_TYPES_H_

#include <set>

#include "section.pb.h"

namespace syncer {

static const std::set<proto::section::Section_Type> CONTAINER_SECTION_TYPES_ = {
    proto::section::Section_Type_LIST_TYPE,         proto::section::Section_Type_TABLE_BODY_TYPE,
    proto::section::Section_Type_TABLE_ROW_TYPE,    proto::section::Section_Type_TABLE_COL_TYPE,
    proto::section::Section_Type_ELEMENT_BODY_TYPE, proto::section::Section_Type_PRESENTATION_TYPE,
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_CONTAINER_SECTION_TYPES_H_
