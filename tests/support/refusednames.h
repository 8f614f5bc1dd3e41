#pragma once

#include <QtGlobal>

// Makes rename() refuse names the way a USB stick's file system does, for
// this whole process while it is in scope. A test that uses it gets its own
// rename() and pathconf(), which every other name passes through.
class RefusedNames
{
public:
    // Refuses the names that FAT and exFAT refuse (any of ? * " < > | in
    // the last part) with the given error.
    explicit RefusedNames(int error);
    // A file system that says its names may take `reported` bytes
    // (pathconf's _PC_NAME_MAX) and refuses those longer than `taken` with
    // ENAMETOOLONG: FAT and exFAT say 1530 and take 255.
    RefusedNames(qsizetype taken, long reported);
    ~RefusedNames();
    RefusedNames(const RefusedNames &) = delete;
    RefusedNames &operator=(const RefusedNames &) = delete;

    // The renames refused since it came into scope.
    int refusals() const;
};
