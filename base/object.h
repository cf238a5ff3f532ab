#ifndef ZALMIR_BASE_OBJECT_H
#define ZALMIR_BASE_OBJECT_H

#include <cstdint>

namespace base
{
    /// Root of the reference-counted classes. The count starts at 0; holders
    /// change it (the object never changes its own count) and the holder that
    /// drops the last reference calls destroy().
    class Object
    {
    public:
        Object() = default;
        Object(const Object&) : refCount(0) {}  // a copy is a new object with no holders
        Object& operator=(const Object&) { return *this; }
        virtual ~Object() = default;

        /// Deletes the object; derived classes may override it to recycle instead.
        virtual void destroy() { delete this; }

        int32_t getRefCount() const { return refCount; }

        /// A holder takes a reference.
        void incRef() { ++refCount; }

        /// A holder lets go; the last release destroys the object.
        void decRef()
        {
            if (--refCount == 0) {
                destroy();
            }
        }

    private:
        int32_t refCount = 0;
    };

    /// Releases obj when it is not null (destroy on a null object does nothing).
    inline void release(Object* obj)
    {
        if (obj != nullptr) {
            obj->decRef();
        }
    }

    /// Intrusive holder of a base::Object: counts the one reference it keeps.
    template <class T>
    class Ref
    {
    public:
        Ref() = default;
        Ref(T* obj) : ptr(obj) { acquire(); }
        Ref(const Ref& other) : ptr(other.ptr) { acquire(); }
        Ref(Ref&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
        ~Ref() { release(ptr); }

        Ref& operator=(const Ref& other)
        {
            T* old = ptr;
            ptr = other.ptr;
            acquire();
            release(old);
            return *this;
        }
        Ref& operator=(Ref&& other) noexcept
        {
            if (this != &other) {
                T* old = ptr;
                ptr = other.ptr;
                other.ptr = nullptr;
                release(old);
            }
            return *this;
        }

        T* get() const { return ptr; }
        T* operator->() const { return ptr; }
        T& operator*() const { return *ptr; }
        explicit operator bool() const { return ptr != nullptr; }

    private:
        void acquire()
        {
            if (ptr != nullptr) {
                ptr->incRef();
            }
        }
        T* ptr = nullptr;
    };
}

#endif
