#pragma once
// Saving what the interface itself made (an exported workspace) to a file the
// user picks. The page builds the content and hands it over as a blob:
// address with a download link; the shell asks where to save it. Nothing else
// may download: not an address outside the program, not one of the embedded
// interface's own files.

#include <optional>
#include <string>
#include <string_view>

namespace kovra_desktop_lib {

// Whether the main page may save what `uri` holds: only a blob the embedded
// interface created ("blob:kovra://..."). A data: address is refused: it
// carries no origin, so it cannot be told apart from one injected into the
// page. Case matters, as the engine reports addresses with lower-case schemes.
bool page_download_allowed(std::string_view uri);

// The name the save dialog offers: the page's suggestion reduced to its last
// path component, without control characters and at most 120 characters;
// nothing when no usable name remains ("", ".", "..").
std::optional<std::string> offered_file_name(std::string_view suggested);

// How a save the page started ended, told to the page as the event
// "page-download" so it can say so instead of waiting forever.
enum class PageDownloadEnd { Saved, Failed, Cancelled };

// The event's payload: {"state":"saved"|"failed"|"cancelled"}, with
// "fileName" (the last component of `destination`, when one was chosen) and,
// for a failure, "message" (the engine's words). Only the file's name goes to
// the page: where the user keeps files is none of its business.
std::string page_download_event(PageDownloadEnd end, std::string_view destination, std::string_view message);

}  // namespace kovra_desktop_lib
