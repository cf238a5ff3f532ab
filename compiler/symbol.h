#ifndef ZALMIR_COMPILER_SYMBOL_H
#define ZALMIR_COMPILER_SYMBOL_H

// The variable layout tree: one node per declared name of a model, with
// nested nodes for record fields, array elements, references, process
// parameters and locals, and function locals. The compiler fills in offsets,
// sizes and array bounds while it allocates the variables; identifiers are
// resolved to nodes with find and record fields with findById.

#include "base/object.h"
#include "kivo/expression.h"
#include "kivo/statement.h"
#include "kivo/symbols.h"
#include "kivo/type.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace compiler
{
    /// One node of the layout tree. A node covers `size` consecutive entries of
    /// the variable table starting at its absolute offset. The tree owns its
    /// nodes through the counted child and sibling links; releasing the root
    /// releases the whole tree. Children keep their order of addition.
    ///
    /// As a statement visitor, a function node collects the locals of every
    /// block of the body and the loop variables as its own children.
    class Symbol : public base::Object, public KIVO::AbstractStatementVisitor
    {
    public:
        /// Empty for the root and for the element node of an array.
        std::string name;
        KIVO::type_t type;
        /// Initialiser of a declared variable, or argument bound to a process
        /// parameter; empty otherwise.
        KIVO::expression_t expression;
        bool hasExpression = false;
        /// Parameter of a process (set by addSymbol) or of a function (set by
        /// the compiler).
        bool isParameter = false;
        /// The node stands for a reference; its only child lays out the type
        /// referred to.
        bool isReference = false;
        int32_t arrayLower = 0;  ///< set by the compiler for array nodes
        int32_t arrayUpper = 0;  ///< set by the compiler for array nodes
        /// Variable-table index of a function's return cell (set by the
        /// compiler); -1 on every other node.
        int32_t returnIndex = -1;
        /// Number of consecutive variables the node covers (set by the compiler).
        int32_t size = 0;
        /// Key among the siblings: a record field's number, or the position of
        /// the node's symbol in the scope it came from.
        int32_t id = 0;
        /// The model symbol the node stands for; the null symbol for none.
        KIVO::symbol_t symbol;
        /// Index of the first variable, relative to the parent's absolute offset.
        int32_t offset = 0;
        /// The declaration record the model symbol carries (variable, function,
        /// instance or location record), or null. Not owned.
        KIVO::record_t* data = nullptr;
        base::Ref<Symbol> firstChild;
        base::Ref<Symbol> lastChild;
        base::Ref<Symbol> nextSibling;
        Symbol* parent = nullptr;  ///< null for the root

        /// An unnamed root: null type, no record, no parent, no children.
        Symbol() = default;
        /// Releases the children one after the other, so that a long list of
        /// siblings does not unwind as one deep recursion.
        ~Symbol() override;

        Symbol(const Symbol&) = delete;
        Symbol& operator=(const Symbol&) = delete;

        /// The record as R, or null when the node has no record or one of
        /// another kind.
        template <class R>
        R* getDataAs() const
        {
            return data != nullptr && R::isRecordKind(data->getRecordKind()) ? static_cast<R*>(data)
                                                                             : nullptr;
        }

        /// Appends a fresh node with that name and type as the last child.
        Symbol* addChild(const std::string& name, KIVO::type_t type);

        /// Lays out one declared name below this node, choosing by the kind of
        /// the type (looking through prefixes and wrappers): references, plain
        /// values, arrays, records, processes and functions give a node (the
        /// one for the name); void adds a node but gives null; type names,
        /// templates, instances and anything else add nothing and give null.
        /// A node whose record is a declared variable of a type holding integer
        /// data gets its initialiser as expression.
        Symbol* addSymbol(const std::string& name, KIVO::type_t type, KIVO::record_t* record);

        /// addSymbol for every symbol of the scope in order; each node made gets
        /// the symbol's position as id and the symbol itself.
        void addScope(const KIVO::scope_t& scope);

        /// The first child of this node standing for symbol, else the same
        /// search from the parent, up to the root; null when no ancestor has
        /// one. Deeper nodes are never compared.
        Symbol* find(const KIVO::symbol_t& symbol) const;

        /// The child with that id (the last one when several have it), or null.
        Symbol* findById(int32_t id) const;

        /// offset plus the parent's absolute offset: the variable-table index of
        /// the node's first variable.
        int32_t getAbsoluteOffset() const;
        /// Stores value minus the parent's absolute offset as offset.
        void setAbsoluteOffset(int32_t value);

        /// Writes the node and its subtree on standard output, one line a node,
        /// each level of children indented four blanks further.
        void print(const std::string& indent) const;
        /// The same on out.
        void print(const std::string& indent, std::ostream& out) const;

        /// The block's locals become children of this node, then the block's
        /// statements are visited in order (the result is that of the last).
        int32_t visitBlockStatement(KIVO::BlockStatement* statement) override;
        /// The loop variable becomes a child of this node, then the body is
        /// visited.
        int32_t visitIterationStatement(KIVO::IterationStatement* statement) override;
    };
}

#endif
