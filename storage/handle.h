#ifndef ZALMIR_STORAGE_HANDLE_H
#define ZALMIR_STORAGE_HANDLE_H

#include <cstdint>

namespace storage
{
    /// One stored vector or zone. Pointer-sized: a handle is either a tagged
    /// value held in its low 32 bits (upper bits zero) or the address of a
    /// stored record, which must never be truncated. 0 is the null handle.
    typedef uintptr_t handle_t;
}

#endif
