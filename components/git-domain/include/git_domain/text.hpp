#pragma once
// Text helpers shared by every record: trimming by the Unicode White_Space
// property, ASCII-only lower-casing, character counting and the lossy UTF-8
// decoding git output needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace git_domain::text {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Lower-cases A-Z only; every other byte is unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Appends the UTF-8 encoding of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);
// Replaces every ill-formed UTF-8 sequence by U+FFFD (as a lossy decoder does).
std::string utf8_lossy(std::string_view s);
// Number of Unicode scalar values (ill-formed bytes count one each).
std::size_t char_count(std::string_view s);
// Byte offset of the first `n` characters.
std::size_t char_prefix_bytes(std::string_view s, std::size_t n);

// Character classes for validators and the redactor. Git text may be
// ill-formed UTF-8; an ill-formed byte is one opaque character that is
// neither white space (the Unicode White_Space property) nor a control
// character (category Cc: U+0000-U+001F and U+007F-U+009F).
//
// Byte offset of the first white-space character at or after byte `from`, or
// std::string_view::npos.
std::size_t find_white_space(std::string_view s, std::size_t from = 0);
bool contains_white_space(std::string_view s);
bool contains_control(std::string_view s);

// When longer than `max_chars` characters: the first `max_chars` characters,
// trailing white space removed, then "…". Otherwise unchanged.
std::string truncate_chars_with_ellipsis(std::string_view s, std::size_t max_chars);

// A path as exact text. File names are bytes; JSON and the interface carry
// text. A path that is well-formed UTF-8 is its own text. A byte that is not
// part of a well-formed sequence (0x80-0xFF) becomes the code point
// U+10FF00 plus the byte (U+10FF80-U+10FFFF, the end of a private-use
// plane), and a path that really holds one of those code points has its
// bytes written that way too, so every path has exactly one text and
// path_from_text(path_to_text(p)) == p for all bytes. Two paths that differ
// only in bytes that are not UTF-8 keep different texts.
std::string path_to_text(std::string_view bytes);
// The bytes of a path given as text by path_to_text (any other text is
// taken as it is).
std::string path_from_text(std::string_view text);
// True when `bytes` is its own text (no byte escapes needed).
bool path_is_own_text(std::string_view bytes);

// A path, ref or other name as it may be shown to a person: when it holds
// anything that could hide or disguise what it is (a control character such
// as a newline or tab, a bidirectional control, another invisible format
// character, or bytes that are not UTF-8), the whole name is put in double
// quotes with those characters escaped, the way git's status quotes a path
// ("\t", "\n", "\u202E", "\xFF", and "\\" and "\"" inside the quotes).
// Any other name is returned unchanged. Never use the result as a path.
std::string display_name(std::string_view name);
// The same name always in double quotes, for a sentence that sets names off
// that way: display_name's own quoted form when it escapes anything.
std::string quoted_name(std::string_view name);
// True for the characters display_name escapes.
bool is_disguising(char32_t c);

// A text in double quotes with every control character escaped ("\t",
// "\n", "\0", "\u{7f}", a C1 control as "\u{85}", a byte that is not
// UTF-8 as "\u{fffd}"), for an error that names what was read from a file
// or a column, so a stray byte shows rather than moving the message about.
std::string debug_quoted(std::string_view text);

bool is_hex(std::string_view s);
// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);

}  // namespace git_domain::text
