#ifndef ZALMIR_STORAGE_HANDLE_H
#define ZALMIR_STORAGE_HANDLE_H

#include <cstdint>

namespace storage
{
    /// One stored vector or zone in one 32-bit word: either a tagged value
    /// held in the handle itself or a reference into the store's own slabs
    /// (see EntryArena). 0 is the null handle.
    typedef uint32_t handle_t;
}

#endif
