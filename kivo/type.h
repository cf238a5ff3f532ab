#ifndef ZALMIR_KIVO_TYPE_H
#define ZALMIR_KIVO_TYPE_H

#include "kivo/kinds.h"
#include "kivo/position.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace KIVO
{
    class symbol_t;
    class scope_t;
    class expression_t;

    struct type_data_t;

    /// The deepest type tree (type_t::getDepth) that the type callbacks of
    /// the builders may build; they record an error for a deeper one. The
    /// grammar nests a written type a few dozen levels at most, but a chain
    /// of type names, arrays or records, each defined by the one before, is
    /// as deep as it is long, and the builders, the type checker and the
    /// compiler's layout walk type trees recursively. The types of names
    /// wrap a few levels more around it (a type definition, a reference, a
    /// function, a process). At this depth the
    /// hungriest walks (the type checker's and the compiler's layout) take
    /// about 0.25 MB of stack in an optimised build and 1.2 MB under
    /// AddressSanitizer, a fraction of a main thread's 8 MB, with room for
    /// an expression at its own limit below them.
    constexpr uint32_t MAX_TYPE_DEPTH = 1000;

    /// Handle of a shared, immutable type node: a kind code (Constants::kind_t),
    /// a position, an expression (only in the bound holders of a range) and an
    /// ordered list of labelled child types. Every operation that changes
    /// something returns a new type. Copies share the node; comparison and
    /// order are by node identity.
    ///
    /// The null type acts as a childless UNKNOWN node for the operations that
    /// look only at kinds (getKind, isUnknown, isPrefix, is and the ladder
    /// tests, strip) and prints "unknown". Operations that read children,
    /// labels, the position or the expression need a non-null type.
    class type_t
    {
    public:
        type_t() : data(nullptr) {}
        type_t(const type_t& other);
        type_t& operator=(const type_t& other);
        ~type_t();

        bool operator==(const type_t& other) const { return data == other.data; }
        bool operator!=(const type_t& other) const { return data != other.data; }
        bool operator<(const type_t& other) const { return data < other.data; }

        /// True for the null type.
        bool isNull() const { return data == nullptr; }

        int getKind() const;     ///< UNKNOWN for the null type
        bool isUnknown() const;  ///< null or UNKNOWN
        /// True for CONSTANT, URGENT, COMMITTED, BROADCAST, META and any code
        /// that is not a type kind.
        bool isPrefix() const;
        position_t getPosition() const;
        expression_t getExpression() const;
        uint32_t size() const;
        /// Nodes on the longest path from this node down to a leaf, through
        /// the children (not the bound expressions): 1 for a childless type,
        /// 0 for the null type. Fixed by the factories.
        uint32_t getDepth() const;
        /// Type of child i. Throws std::out_of_range for a bad index or the null type.
        const type_t& operator[](uint32_t i) const;
        /// Label of child i. Throws std::out_of_range for a bad index or the null type.
        const std::string& getLabel(uint32_t i) const;

        // Looking through wrappers: each walks down child 0 while the node
        // is one of the listed kinds.

        /// Looks through prefixes, RANGE, LABEL and REF.
        type_t strip() const;
        /// True when this node or one reached by strip's walk has kind k.
        bool is(int k) const;
        /// Child count of the node reached through prefixes, LABEL and REF.
        uint32_t getRecordSize() const;
        /// Label i of that node; the empty string when i is out of range.
        std::string getRecordLabel(uint32_t i) const;
        /// Child 1 (the size) of that node; the null type when it has none.
        type_t getArraySize() const;
        /// (lower, upper) bound expressions of the first RANGE node on the
        /// chain of first children; two empty expressions when there is none.
        std::pair<expression_t, expression_t> getRange() const;
        /// Element type below all array levels (strip, then through ARRAY).
        type_t stripArray() const;
        /// Position of the first child of strip() labelled name, or -1.
        int32_t findIndexOf(const std::string& name) const;
        /// Child i, dropping LABEL and REF wrappers and keeping prefixes
        /// (a prefix is rebuilt around the result at position (0, -1)).
        type_t getSub(uint32_t i) const;
        /// Like getSub, but child 0 (the element of an array).
        type_t getElement() const;

        // The ladder: integral < invariant < guard < constraint < formula.
        bool isIntegral() const;    ///< is(INT) or is(BOOL)
        bool isInvariant() const;   ///< is(INVARIANT) or isIntegral
        bool isGuard() const;       ///< is(GUARD) or isInvariant
        bool isConstraint() const;  ///< is(CONSTRAINT) or isGuard
        bool isFormula() const;     ///< is(FORMULA) or isConstraint

        /// A copy whose LABEL nodes labelled exactly from are labelled to, at
        /// any depth; expressions are shared.
        type_t rename(const std::string& from, const std::string& to) const;
        /// A copy in which every bound expression has symbol replaced by
        /// replacement (expression_t::subst). The null type gives itself.
        type_t subst(symbol_t symbol, expression_t replacement) const;

        /// Bracketed text form, e.g. "(const (int))"; "unknown" for null.
        std::string toString() const;

        static type_t createPrimitive(int kind, position_t position = position_t());
        static type_t createLabel(type_t type, const std::string& label, position_t position = position_t());
        /// kind is a prefix kind or REF.
        static type_t createPrefix(type_t type, int kind, position_t position = position_t());
        static type_t createTypeName(const std::string& name, type_t type,
                                     position_t position = position_t());
        static type_t createArray(type_t element, type_t size, position_t position = position_t());
        /// Requires: parameters and names of the same length.
        static type_t createFunction(type_t result, const std::vector<type_t>& parameters,
                                     const std::vector<std::string>& names,
                                     position_t position = position_t());
        /// Requires: fields and names of the same length.
        static type_t createRecord(const std::vector<type_t>& fields, const std::vector<std::string>& names,
                                   position_t position = position_t());
        static type_t createRange(type_t base, expression_t lower, expression_t upper,
                                  position_t position = position_t());
        static type_t createProcess(scope_t scope, position_t position = position_t());
        static type_t createInstance(scope_t scope, position_t position = position_t());
        static type_t createProcessSet(type_t type, position_t position = position_t());

    private:
        explicit type_t(type_data_t* data);  // adopts the node's first reference
        static type_t createNode(int kind, position_t position, uint32_t children);
        type_data_t* data;
        friend struct type_access;
    };

    /// Writes type.toString().
    std::ostream& operator<<(std::ostream& out, const type_t& type);

    /// Constant as a whole, reading kinds node by node. An empty record is
    /// constant; a record with both constant and plain fields is neither
    /// constant nor modifiable; the null type is not constant. Both the
    /// write collection of expressions and the type checker ask it.
    bool isConstantType(const type_t& type);
}

// Types, expressions and symbols are handles that hand out one another by
// value (a range's bounds, an expression's type, a symbol's type), so a user
// of any one of them needs all three complete. Each header defines its class
// on forward declarations first and includes the others only at its end,
// where the cycle is harmless.
#include "kivo/symbols.h"
#include "kivo/expression.h"

#endif
