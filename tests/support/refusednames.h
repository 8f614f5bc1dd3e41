#pragma once

// Makes rename() refuse the names that FAT and exFAT refuse (any of
// ? * " < > | in the last part), with the given error, for this whole
// process while it is in scope: what a save onto a USB stick meets. A test
// that uses it gets its own rename(), which every other name passes through.
class RefusedNames
{
public:
    explicit RefusedNames(int error);
    ~RefusedNames();
    RefusedNames(const RefusedNames &) = delete;
    RefusedNames &operator=(const RefusedNames &) = delete;
};
