/*
 * Checks reference counting on base::Object, both by hand and through base::Ref, along with the
 * overridable destroy hook, FatalException's message pointer and the property keys. Counted bumps
 * a caller's counter in its destructor, so a test can see exactly when and how often an object is
 * deleted.
 */
#include "base/object.h"
#include "base/fatal_exception.h"
#include "base/property_keys.h"

#include <gtest/gtest.h>

namespace
{
    struct Counted : base::Object
    {
        explicit Counted(int* destroyed) : destroyed(destroyed) {}
        ~Counted() override { ++*destroyed; }
        int* destroyed;
    };

    // Recycles instead of deleting, as pooled objects do.
    struct Recycled : base::Object
    {
        void destroy() override { ++recycled; }
        int recycled = 0;
    };
}

TEST(Object, LastReleaseDestroysExactlyOnce)
{
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    // A new object starts at 0. Two incRefs and two decRefs go 2, 1, 0, and only the step to 0
    // destroys it.
    EXPECT_EQ(object->getRefCount(), 0);
    object->incRef();
    object->incRef();
    object->decRef();
    EXPECT_EQ(destroyed, 0);
    object->decRef();
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, RefHoldersShareAndReleaseOnce)
{
    int destroyed = 0;
    {
        // A Ref built from a raw pointer takes one reference and a copy takes another. The move
        // below hands a reference over without changing the count.
        base::Ref<Counted> first(new Counted(&destroyed));
        base::Ref<Counted> second = first;
        EXPECT_EQ(first->getRefCount(), 2);
        second = second;  // self-assignment keeps the reference
        EXPECT_EQ(first->getRefCount(), 2);
        base::Ref<Counted> moved = std::move(second);
        EXPECT_EQ(first->getRefCount(), 2);
        // Once first lets go, moved holds the one remaining reference, which is released when the
        // scope ends.
        first = base::Ref<Counted>();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, DestroyCanBeOverriddenToRecycle)
{
    // A stack object works here because this destroy only counts and never deletes.
    Recycled object;
    object.incRef();
    object.decRef();
    EXPECT_EQ(object.recycled, 1);
    base::release(nullptr);  // releasing nothing is harmless
}

TEST(Object, FatalExceptionKeepsItsLiteralAndKeysAreDistinctObjects)
{
    static const char message[] = "$Combinatorial_explosion_caused_overflow";
    base::FatalException exception(message);
    // EXPECT_EQ on char pointers compares addresses, so what() must return the very array that was
    // passed in.
    EXPECT_EQ(exception.what(), message);
    EXPECT_STREQ(base::EXACT_RELATION, "base:EXACT_RELATION");
    EXPECT_STREQ(base::FLAG, "base:FLAG");
    EXPECT_STREQ(base::SIZE, "base:SIZE");
    // Identity, not content, tells keys apart: no two keys may share an address.
    const char* const keys[] = {base::EXACT_RELATION, base::FLAG, base::SIZE};
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = a + 1; b < 3; ++b) {
            EXPECT_NE(static_cast<const void*>(keys[a]), static_cast<const void*>(keys[b])) << a << " " << b;
        }
    }
}
