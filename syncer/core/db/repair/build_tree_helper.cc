// Linked only into the programs and tests built in this tree (never into an
// installed library): the repair helper built beside them, which they run
// when there is none beside the program.

#include "syncer/core/db/db_repair_helper.h"

namespace syncer {
namespace db {

const char* const kBuildTreeRepairHelper = SYNCER_REPAIR_BUILT;

}  // namespace db
}  // namespace syncer
