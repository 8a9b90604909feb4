#pragma once

namespace bfq {

// How a phase of the run ended. Continue lets the run go on; every other value
// ends it, and the run driver's table gives its result code and its message.
enum class Outcome {
    Continue,
    Activated,
    AlreadyPresent,
    InvalidTarget,
    LibraryTitleMissing,
    LibraryPathMissing,
    LibraryLayerMissing,
    TargetMissing,
    RequestTitleMissing,
    RequestPathMissing,
    LayersCorrupt,
    EmptyLists,
    LibraryUnreadable,
    LibraryPathTooLong,
    LibraryBusy,
    LibraryNotHeld,
    OutOfMemory,
    NoAppDataFolder,
    WriteFailed,
    NoAreaNumberLeft,
    CopyLeftBeside,
    RequestTitleNotInCodePage,
    RequestPathNotInCodePage,
    Removed,           // an uninstall took the area out
    NotInLibrary,      // an uninstall found no area of that title
    AreaNameRepeated,  // the area to take out shares its name with another section
    // Not an end: another program changed the library between this run's reading and its
    // write, and the run starts again from reading it.
    LibraryChangedSinceRead,
};

}  // namespace bfq
