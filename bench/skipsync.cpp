// Loaded with LD_PRELOAD into the bench driver for one diagnostic row only:
// it makes flushing a file to the disk a no-op, to show how much of a run
// the durable save (QSaveFile syncs before its rename) costs.

extern "C" int fsync(int)
{
    return 0;
}

extern "C" int fdatasync(int)
{
    return 0;
}
