#pragma once

#include <Qt>

// What the address list keeps of each entry besides its text: enough to
// show, open and copy a picture after the run, with nothing read back from
// the entry's text.
namespace EntryRole {
enum : int {
    Address = Qt::UserRole + 1,   // the image address as listed, before the rewrite
    Path,                         // once processed: where it was saved, or would have been
    FileName,                     // once processed: the file's name, whole, as the entry's text need not show it
    Outcome,                      // once processed: what became of it, in one line
    Saved,                        // true once saved
    SavedSize,                    // what the file was when saved: its size,
    SavedTime,                    // and its last change; a file changed since is not shown
    Thumbnail,                    // the tooltip's picture, made when first asked for; empty: none
};
}
