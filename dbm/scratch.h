#ifndef ZALMIR_DBM_SCRATCH_H
#define ZALMIR_DBM_SCRATCH_H

// Working arrays of the DBM library; not part of the interface.

#include <cstddef>

namespace dbm
{
    /// count items of scratch space: on the stack for the usual small
    /// counts (up to INLINE_COUNT), on the heap only for larger ones. The
    /// items are not initialised.
    template <typename T, size_t INLINE_COUNT = 256>
    class Scratch
    {
    public:
        explicit Scratch(size_t count) : data(count <= INLINE_COUNT ? inlineItems : new T[count]) {}
        ~Scratch()
        {
            if (data != inlineItems) {
                delete[] data;
            }
        }
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

        T* get() { return data; }
        T& operator[](size_t index) { return data[index]; }

    private:
        T inlineItems[INLINE_COUNT];
        T* data;
    };
}

#endif
