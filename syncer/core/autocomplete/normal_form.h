// The normal form of the texts of the autocomplete index: lower case,
// without the marks of precomposed characters, with slash, hyphen and
// no-break space turned into blanks. Every text that enters the index and
// every text looked up in it passes through it, so that "Émile-Zola/Paris"
// and "emile zola paris" meet on the same tokens.
//
// The per-code-point tables follow the Unicode 8.0 character database; they
// are generated at build time from UnicodeData.txt and DerivedAge.txt.
// Everything here is reentrant and takes no lock.

#ifndef SYNCER_CORE_AUTOCOMPLETE_NORMAL_FORM_H_
#define SYNCER_CORE_AUTOCOMPLETE_NORMAL_FORM_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace syncer {

// Appends the normal form of the UTF-8 `text` to `out`. An ASCII text is
// handled byte by byte; any other goes through NormalizeUtf8. A text that is
// not valid UTF-8 appends nothing (and logs an error).
void NormalizeText(const std::string& text, std::ostream* out);

// The normal form of `text` as a string.
std::string NormalizeString(const std::string& text);

// The path of NormalizeText for texts holding a byte of 0x80 or more:
// decodes, maps every code point (blanks, lower case, decomposition base)
// and encodes again.
void NormalizeUtf8(const std::string& text, std::ostream* out);

// Appends the normal form of `text` to `out`; the same as NormalizeText
// without a stream.
void AppendNormalized(const std::string& text, std::string* out);

// The simple lower-case mapping of an upper-case letter (general category
// Lu); every other value maps to itself.
uint32_t ToLowerCodePoint(uint32_t code_point);

// The first code point of the full canonical decomposition of `code_point`;
// code points without a canonical decomposition map to themselves.
uint32_t DecompositionBase(uint32_t code_point);

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_NORMAL_FORM_H_
