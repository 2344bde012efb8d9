// The emoji short names that every autocomplete index carries as entries of
// kind EMOJI, so that typing a word such as "smile" or "flag" offers the
// matching emoji. A constant of the program, not synced data.

#ifndef SYNCER_CORE_AUTOCOMPLETE_EMOJI_SHORT_NAMES_H_
#define SYNCER_CORE_AUTOCOMPLETE_EMOJI_SHORT_NAMES_H_

#include <cstddef>

namespace syncer {

// 1,726 distinct names of 1 to 49 characters from a-z, 0-9, "_" and "-", in
// byte order, without skin-tone variants.
extern const char* const kEmojiShortNames[];
extern const size_t kEmojiShortNameCount;

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_EMOJI_SHORT_NAMES_H_
