/*
 * Exercises range_t, the symbol_t and scope_t handles, and the exception types through their
 * public calls. Ranges are compared by their two bounds, so an empty range has more than one form.
 * Symbols compare by the record they refer to, not by name or type. Lookups run from a scope up
 * through its parents, and the latest declaration of a name wins. Exceptions are read back through
 * what() after construction from a format, a std::string or a C string.
 */
#include "kivo/exceptions.h"
#include "kivo/function.h"
#include "kivo/symbols.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <set>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    TEST(Range, Operations)
    {
        // A default range has its lower bound above its upper bound, so it holds no value.
        const range_t empty;
        EXPECT_EQ(empty, range_t(INT_MAX, INT_MIN));
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_FALSE(empty.contains(0));
        // The results match join taking the smaller start and the larger end: min(INT_MAX, 3) = 3
        // and max(INT_MIN, 7) = 7, so joining with the empty range leaves (3, 7).
        EXPECT_EQ(empty.join(range_t(3, 7)), range_t(3, 7));
        // Taking the larger start and the smaller end gives back (INT_MAX, INT_MIN), the default
        // empty range.
        EXPECT_EQ(empty.intersect(range_t(3, 7)), empty);

        // A one-argument range sets both bounds to that value and holds exactly one value.
        EXPECT_EQ(range_t(5).size(), 1u);
        EXPECT_EQ(range_t(5), range_t(5, 5));
        // Both bounds are inclusive: 2 and 9 are inside, while 1 and 10 are outside.
        EXPECT_TRUE(range_t(2, 9).contains(2));
        EXPECT_TRUE(range_t(2, 9).contains(9));
        EXPECT_FALSE(range_t(2, 9).contains(10));
        EXPECT_FALSE(range_t(2, 9).contains(1));

        EXPECT_EQ(range_t(1, 2).join(range_t(5, 6)), range_t(1, 6));
        // Disjoint ranges give (5, 2): the later start and the earlier end. This is empty, yet it
        // is not equal to the default empty range. Emptiness must be tested with isEmpty, not by
        // comparing to range_t().
        const range_t crossed = range_t(1, 2).intersect(range_t(5, 6));
        EXPECT_EQ(crossed, range_t(5, 2));
        EXPECT_TRUE(crossed.isEmpty());
        EXPECT_NE(crossed, empty);

        // Only the starts are compared: equal starts count as "at or before".
        EXPECT_TRUE(range_t(1, 4).startsAtOrBefore(range_t(1, 2)));
        EXPECT_FALSE(range_t(2, 4).startsAtOrBefore(range_t(1, 2)));
        // The full 32-bit range has 2^32 values: the count wraps to 0.
        EXPECT_EQ(range_t(INT_MIN, INT_MAX).size(), 0u);
        // INT_MIN to INT_MAX - 1 has 2^32 - 1 values, which still fits and equals UINT32_MAX.
        EXPECT_EQ(range_t(INT_MIN, INT_MAX - 1).size(), UINT32_MAX);
    }

    TEST(SymbolHandle, IdentityAndSelfAssignment)
    {
        // Two null handles compare equal.
        EXPECT_EQ(symbol_t(), symbol_t());
        scope_t scope = scope_t::createRoot();
        symbol_t x = scope.addSymbol("x", type_t::createPrimitive(INT), nullptr);
        symbol_t y = scope.addSymbol("x", type_t::createPrimitive(INT), nullptr);
        EXPECT_NE(x, symbol_t());
        EXPECT_NE(x, y);  // same name and kind of type, different records
        // operator< orders distinct records strictly, so exactly one direction holds.
        EXPECT_TRUE((x < y) != (y < x));

        symbol_t& alias = x;
        x = alias;  // self-assignment keeps the record
        // Indexing a scope returns the handle of the symbol added at that position.
        EXPECT_EQ(x, scope[0]);
        EXPECT_EQ(x.getName(), "x");
    }

    TEST(SymbolHandle, OutlivesItsScope)
    {
        symbol_t kept;
        // The type is created outside the block so it can still be compared after the scope is
        // gone.
        type_t type = type_t::createPrimitive(CLOCK);
        {
            scope_t scope = scope_t::createRoot();
            kept = scope.addSymbol("clk", type, nullptr);
            EXPECT_EQ(kept.getScope(), scope);
        }
        // The record survives its scope. Its name and type are still readable through the kept
        // handle.
        EXPECT_EQ(kept.getName(), "clk");
        EXPECT_EQ(kept.getType(), type);
        // The freed scope is no longer reachable through the symbol.
        EXPECT_EQ(kept.getScope(), scope_t());
    }

    TEST(SymbolHandle, AddedSymbolKeepsItsOwner)
    {
        scope_t owner = scope_t::createRoot();
        symbol_t x = owner.addSymbol("x", type_t(), nullptr);
        {
            scope_t other = scope_t::createRoot();
            // add only lists an existing symbol. The symbol's owner stays the scope that created
            // it.
            other.add(x);
            EXPECT_EQ(x.getScope(), owner);
        }
        // Freeing a scope that merely listed the symbol does not touch it.
        EXPECT_EQ(x.getScope(), owner);
    }

    // getDataAs<T> returns the stored pointer only when it points to a record of kind T, and null
    // otherwise or when no data was set.
    TEST(SymbolHandle, UserDataIsIdentifiedByItsRecordKind)
    {
        scope_t scope = scope_t::createRoot();
        variable_t variable;
        function_t function;
        symbol_t v = scope.addSymbol("v", type_t::createPrimitive(INT), &variable);
        symbol_t f = scope.addSymbol("f", type_t(), &function);
        symbol_t none = scope.addSymbol("n", type_t(), nullptr);

        EXPECT_EQ(v.getDataAs<variable_t>(), &variable);
        EXPECT_EQ(v.getDataAs<function_t>(), nullptr);
        EXPECT_EQ(f.getDataAs<function_t>(), &function);
        EXPECT_EQ(f.getDataAs<variable_t>(), nullptr);
        EXPECT_EQ(none.getDataAs<variable_t>(), nullptr);

        // Data can be attached after creation. A const handle reads it both typed and untyped.
        none.setData(&variable);
        const symbol_t& readOnly = none;
        EXPECT_EQ(readOnly.getDataAs<variable_t>(), &variable);
        EXPECT_EQ(readOnly.getData(), &variable);
    }

    TEST(Scope, RedeclarationInOneScope)
    {
        scope_t scope = scope_t::createRoot();
        symbol_t first = scope.addSymbol("x", type_t(), nullptr);
        symbol_t second = scope.addSymbol("x", type_t(), nullptr);
        // Redeclaring a name keeps both symbols. The name lookup returns the later one, index 1,
        // while handle lookups find each symbol at its own position.
        EXPECT_EQ(scope.getSize(), 2);
        EXPECT_EQ(scope.indexOf("x"), 1);
        EXPECT_EQ(scope.indexOf(first), 0);
        EXPECT_EQ(scope.indexOf(second), 1);
        // A missing name and a null handle both give -1.
        EXPECT_EQ(scope.indexOf("y"), -1);
        EXPECT_EQ(scope.indexOf(symbol_t()), -1);
        symbol_t found;
        ASSERT_TRUE(scope.resolve("x", found));
        EXPECT_EQ(found, second);
    }

    // resolve searches the given scope, then each parent in turn. The nearest declaration of a
    // name hides the outer ones.
    TEST(Scope, ShadowingThroughParents)
    {
        scope_t root = scope_t::createRoot();
        scope_t child = scope_t::createChild(root);
        scope_t grandchild = scope_t::createChild(child);
        symbol_t outer = root.addSymbol("x", type_t(), nullptr);
        symbol_t inner = child.addSymbol("x", type_t(), nullptr);
        symbol_t onlyRoot = root.addSymbol("g", type_t(), nullptr);

        struct Case
        {
            scope_t scope;
            const char* name;
            symbol_t expected;  // null: not found
        } cases[] = {
            {root, "x", outer},          {child, "x", inner},           {grandchild, "x", inner},
            {grandchild, "g", onlyRoot}, {grandchild, "z", symbol_t()}, {root, "z", symbol_t()},
        };
        for (const Case& c : cases) {
            // A fresh sentinel each round shows that a failed resolve leaves the out-parameter
            // untouched. Its empty name is never found, so adding it to root does not change the
            // lookups.
            symbol_t sentinel = root.addSymbol("", type_t(), nullptr);
            symbol_t found = sentinel;
            // resolve returns true exactly when a symbol was found.
            EXPECT_EQ(c.scope.resolve(c.name, found), !c.expected.isNull()) << c.name;
            EXPECT_EQ(found, c.expected.isNull() ? sentinel : c.expected) << c.name;
        }
        EXPECT_TRUE(grandchild.hasParent());
        EXPECT_EQ(grandchild.getParent(), child);
        EXPECT_EQ(grandchild.indexOf("x"), -1);  // own index only
        EXPECT_FALSE(root.hasParent());
        // A root has no parent, and asking for one throws. Callers must check hasParent first.
        EXPECT_THROW(root.getParent(), NoParentException);
    }

    // Symbols with an empty name take a slot and can be indexed. Name lookups skip them in the
    // scope itself and in its parents.
    TEST(Scope, EmptyNameIsCountedButNotFound)
    {
        scope_t root = scope_t::createRoot();
        symbol_t outer = root.addSymbol("", type_t(), nullptr);
        scope_t child = scope_t::createChild(root);
        symbol_t anonymous = child.addSymbol("", type_t(), nullptr);
        EXPECT_EQ(child.getSize(), 1);
        EXPECT_EQ(child[0], anonymous);
        EXPECT_EQ(child.indexOf(""), -1);
        symbol_t found;
        EXPECT_FALSE(child.resolve("", found));
        // After the failed resolve, found is still the null handle it started as.
        EXPECT_EQ(found, symbol_t());
    }

    TEST(Scope, AddAllAppendsInOrderAndKeepsOwners)
    {
        scope_t a = scope_t::createRoot();
        symbol_t x = a.addSymbol("x", type_t(), nullptr);
        symbol_t y = a.addSymbol("y", type_t(), nullptr);
        scope_t b = scope_t::createRoot();
        symbol_t z = b.addSymbol("x", type_t(), nullptr);
        // addAll appends a's symbols in order after b's own, giving z, x, y.
        b.addAll(a);
        ASSERT_EQ(b.getSize(), 3);
        EXPECT_EQ(b[1], x);
        EXPECT_EQ(b[2], y);
        EXPECT_EQ(b.indexOf("x"), 1);  // the appended x hides b's own
        // Listing symbols in b does not change their owner.
        EXPECT_EQ(x.getScope(), a);
        EXPECT_EQ(z.getScope(), b);
    }

    TEST(Scope, AddAllOfItselfTerminates)
    {
        // Regression: re-reading the growing size made this loop forever.
        scope_t a = scope_t::createRoot();
        a.addSymbol("x", type_t(), nullptr);
        a.addSymbol("y", type_t(), nullptr);
        // Only the two entries present at the call are appended, so a becomes x, y, x, y.
        a.addAll(a);
        ASSERT_EQ(a.getSize(), 4);
        EXPECT_EQ(a[2], a[0]);
        // The name lookup finds the later duplicate of y, at index 3.
        EXPECT_EQ(a.indexOf("y"), 3);
    }

    TEST(Scope, SymbolsAsOrderedKeys)
    {
        scope_t scope = scope_t::createRoot();
        std::set<symbol_t> set;
        for (int i = 0; i < 5; ++i) {
            // Five symbols share one name but are distinct records, so all five become separate
            // keys.
            set.insert(scope.addSymbol("s", type_t(), nullptr));
        }
        // Inserting a handle to a record already in the set does not add a key.
        set.insert(scope[2]);
        EXPECT_EQ(set.size(), 5u);
        EXPECT_EQ(set.count(scope[4]), 1u);
    }

    TEST(Exceptions, CarryTheirTexts)
    {
        try {
            throw TypeException(boost::format("$Unknown_identifier: %1%") % "foo");
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "$Unknown_identifier: foo");
        }
        EXPECT_STREQ(TypeException(std::string("$Function_expected")).what(), "$Function_expected");

        std::string text = "procEdgeBegin";
        const NotSupportedException refused(text.c_str());
        text[0] = 'X';  // the exception keeps its own copy
        EXPECT_STREQ(refused.what(), "procEdgeBegin");
        // A null C string gives an empty message rather than a failure.
        EXPECT_STREQ(NotSupportedException(nullptr).what(), "");
        const std::exception& base = refused;
        EXPECT_STREQ(base.what(), "procEdgeBegin");
    }
}
