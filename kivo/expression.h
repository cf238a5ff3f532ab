#ifndef ZALMIR_KIVO_EXPRESSION_H
#define ZALMIR_KIVO_EXPRESSION_H

#include "kivo/expression_kinds.h"
#include "kivo/kinds.h"
#include "kivo/position.h"

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace KIVO
{
    class symbol_t;
    class type_t;

    struct expression_data_t;

    /// The deepest expression tree (expression_t::getDepth) that a model or
    /// property text may build; the builders record an error for a deeper
    /// one. Every stage walks expression trees recursively, and a flat chain
    /// such as a || b || ... is as deep as it is long. At this depth the
    /// hungriest walk (the byte-code emitter) takes about 0.5 MB of stack in
    /// an optimised build and 1.8 MB under AddressSanitizer, a fraction of a
    /// main thread's 8 MB; real guards and properties stay a few hundred deep.
    constexpr uint32_t MAX_EXPRESSION_DEPTH = 1000;

    /// Handle of a shared expression node, or the empty expression. A node
    /// has a kind (Constants::kind_t), a position, a value (constant value,
    /// field index, sync direction, or the number of list elements and call
    /// operands), a symbol (identifiers only), a type and its sub-expressions.
    /// Trees share sub-trees freely; a node changes after its factory only
    /// through setType and through assignment to operator[].
    ///
    /// The order operator< is by node address and an empty handle is neither
    /// less nor greater than anything, so empty handles must never be keys of
    /// ordered containers.
    class expression_t
    {
    public:
        expression_t() : data(nullptr) {}
        expression_t(const expression_t& other);
        expression_t& operator=(const expression_t& other);
        ~expression_t();

        /// True for the empty expression.
        bool empty() const { return data == nullptr; }
        /// True when both handles share one node (both empty included).
        bool sameAs(const expression_t& other) const { return data == other.data; }
        bool operator<(const expression_t& other) const;

        // Accessors; they need a node.
        int getKind() const;
        position_t getPosition() const;
        int32_t getValue() const;
        int32_t getIndex() const;  ///< field index of DOT
        int32_t getSync() const;   ///< direction of SYNC
        /// Nodes on the longest path from this node down to a leaf: 1 for a
        /// leaf, 0 for the empty expression. Fixed by the factory (clone keeps
        /// it, subst recomputes it); assigning through operator[] leaves it
        /// as it was.
        uint32_t getDepth() const;
        /// Number of sub-expressions by kind; 0 for the empty expression.
        uint32_t getSize() const;
        /// Sub-expression i by reference. Requires i < getSize().
        expression_t& operator[](uint32_t i);
        const expression_t& operator[](uint32_t i) const;
        expression_t get(uint32_t i) const;
        type_t getType() const;
        /// Replaces the node's type; every tree sharing the node sees it.
        void setType(type_t type);
        /// The symbol the expression denotes: the identifier's symbol, through
        /// assignments, a[i], ++x, --x, a.f, c!, f(...) to operand 0, through
        /// c ? a : b and a, b to operand 1; the null symbol otherwise.
        symbol_t getSymbol() const;

        /// Structural equality of kind, value, size, symbol identity and
        /// sub-expressions; positions and types are ignored.
        bool equal(const expression_t& other) const;
        /// A new node with the same fields, sharing the sub-expressions.
        expression_t clone() const;
        /// A tree in which every identifier of symbol is replaced by
        /// replacement (shared). Inner nodes are copied, leaves shared.
        expression_t subst(symbol_t symbol, expression_t replacement) const;

        /// Adds every symbol the expression may assign, also through function
        /// calls (their change sets) and non-constant reference parameters.
        void collectPossibleWrites(std::set<symbol_t>& symbols) const;
        /// Adds every symbol the expression may read, also through the
        /// dependency sets of called functions.
        void collectPossibleReads(std::set<symbol_t>& symbols) const;
        bool changesAnyVariable() const;
        bool changesVariable(const std::set<symbol_t>& symbols) const;
        bool dependsOn(const std::set<symbol_t>& symbols) const;
        /// True when one of the symbols is designated as a variable.
        bool isReferenceTo(const std::set<symbol_t>& symbols) const;

        /// Binding strength of the node's kind (higher binds tighter).
        /// Throws std::runtime_error("Strange expression") for a kind that
        /// has none.
        int getPrecedence() const;
        /// Text of the expression with the fewest parentheses that keep its
        /// structure; oldSyntax writes assignment as " := ". The empty
        /// expression gives "". Throws std::runtime_error("Strange
        /// expression") for a node of a kind without precedence.
        std::string toString(bool oldSyntax = false) const;

        static expression_t createConstant(int32_t value, position_t position = position_t());
        static expression_t createIdentifier(symbol_t symbol, position_t position = position_t());
        static expression_t createDeadlock(position_t position = position_t());
        static expression_t createSync(expression_t channel, int32_t direction,
                                       position_t position = position_t());
        static expression_t createDot(expression_t expression, int32_t index, position_t position,
                                      type_t type);
        static expression_t createUnary(int kind, expression_t sub, position_t position, type_t type);
        static expression_t createBinary(int kind, expression_t left, expression_t right, position_t position,
                                         type_t type);
        static expression_t createTernary(int kind, expression_t first, expression_t second,
                                          expression_t third, position_t position, type_t type);
        /// value = number of elements (LIST, FUNCALL).
        static expression_t createNary(int kind, const std::vector<expression_t>& subs, position_t position,
                                       type_t type);

        // Same, without a type.
        static expression_t createDot(expression_t expression, int32_t index,
                                      position_t position = position_t());
        static expression_t createUnary(int kind, expression_t sub, position_t position = position_t());
        static expression_t createBinary(int kind, expression_t left, expression_t right,
                                         position_t position = position_t());
        static expression_t createTernary(int kind, expression_t first, expression_t second,
                                          expression_t third, position_t position = position_t());
        static expression_t createNary(int kind, const std::vector<expression_t>& subs,
                                       position_t position = position_t());

        /// Number of sub-expressions a node of this kind and value has.
        static uint32_t sizeOf(int kind, int32_t value);

    private:
        explicit expression_t(expression_data_t* data);  // adopts the first reference
        void appendText(std::string& out, bool oldSyntax) const;
        expression_data_t* data;
    };

    /// Writes expression.toString(false).
    std::ostream& operator<<(std::ostream& out, const expression_t& expression);
}

// Included last on purpose: see the end of kivo/type.h.
#include "kivo/symbols.h"
#include "kivo/type.h"

#endif
