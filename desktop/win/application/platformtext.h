// Texts at the boundary to the desktop front end. Inside the core every
// text is UTF-8; what the bridge hands back is valid UTF-8 whatever the
// core's bytes were, each maximal invalid sequence replaced by U+FFFD, as
// the front end's own UTF-8 decoding does.

#ifndef DESKTOP_WIN_APPLICATION_PLATFORMTEXT_H_
#define DESKTOP_WIN_APPLICATION_PLATFORMTEXT_H_

#include <string>

// `text` with every ill-formed UTF-8 subsequence replaced by U+FFFD
// (EF BF BD): a lead byte without its continuation bytes, a stray
// continuation byte, an overlong form, a surrogate or a code point above
// U+10FFFF. Valid text comes back unchanged.
std::string ToFrontEndText(const std::string& text);

// A new random GUID in its usual text form: 32 lower-case hexadecimal digits
// in groups of 8-4-4-4-12 joined by '-', with the version-4 and variant
// bits set. Safe to call from any thread.
std::string NewGuidText();

#endif  // DESKTOP_WIN_APPLICATION_PLATFORMTEXT_H_
